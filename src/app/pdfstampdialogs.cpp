/*
 * Supplies the PDF window's real dialogs and settings as replaceable functions. The asking ones
 * return an empty optional on cancel, which callers take as giving up. standard() leaves `openPdf`
 * and `checkSignatures` empty, which makes the PDF module's own functions serve instead.
 */
#include "pdfstampdialogs.h"

#include "pdf/module.h"
#include "platform/product.h"
#include "platform/settingsstore.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>

QString shownFileName(const QString &path) { return QFileInfo(path).fileName(); }

PdfStampDialogs PdfStampDialogs::standard() {
    PdfStampDialogs dialogs;
    dialogs.askSavePath = [](QWidget *parent, const QString &suggested) -> std::optional<QString> {
        // The dialog does not ask about overwriting; the name it sees may still gain a suffix
        // below, so its question could concern another file.
        QString path = QFileDialog::getSaveFileName(
            parent,
            QStringLiteral("押印した PDF の保存（既定では元の PDF の隣に %1）").arg(shownFileName(suggested)),
            suggested, QStringLiteral("PDF (*.pdf)"), nullptr, QFileDialog::DontConfirmOverwrite);
        if (path.isEmpty())
            return std::nullopt;
        // "contract" becomes "contract.pdf", but "contract.v2" already has a suffix and stays as
        // typed.
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".pdf");
        return path;
    };
    dialogs.askSigningKey = [](QWidget *parent, const SigningChoice &last) -> std::optional<SigningChoice> {
        SigningDialog dialog(last, pdfstamp::functions().storeSigningKeys(), parent);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.choice();
    };
    dialogs.askPassword = [](QWidget *parent, const QString &prompt) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, QStringLiteral("パスワード"), prompt, QLineEdit::Password,
                                                   QString(), &ok);
        // `ok` tells a cancel from an empty password, which is passed on as an answer.
        if (!ok)
            return std::nullopt;
        return text;
    };
    dialogs.openSettings = [] { return platform::createUserSettingsStore(platform::kProductName); };
    // Assigned whole, so it must come before `describe` is replaced below.
    dialogs.trust = TrustDialog::Environment::standard();
    // OpenSSL in the PDF module reads the certificates; without the module
    // the list shows the names they were added as.
    if (!pdfstamp::unavailableReason())
        dialogs.trust.describe = [](const QByteArray &pem) -> std::optional<CertificateFacts> {
            if (const auto summary = pdfstamp::functions().certificateSummary(pem))
                return CertificateFacts{summary->subject, summary->issuer, summary->notAfter};
            return std::nullopt;
        };
    return dialogs;
}

std::vector<cli::TrustedCertificate> PdfStampDialogs::trustedCertificates() const {
    if (!openSettings)
        return {};
    // The store is a temporary that lives until the reading returns; each call opens it anew and
    // so sees certificates added since.
    return cli::readTrustedCertificates(*openSettings());
}
