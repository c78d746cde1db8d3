/*
 * Brings the state of the document's signature check to the list beside the pages, and carries out
 * what the user asks there. listSignatures passes the trusted certificates to m_document and
 * showSignatures copies the resulting stage into m_signatures. A change of certificates comes back
 * through checkSignaturesAgain, which also reaches the revision windows opened from this one.
 * Before bytes are read again or copied, the content hash held by m_document decides whether the
 * file is still the one shown; if not, offerReload takes over.
 */
#include "pdfstampwindow.h"

#include "pdfpageview.h"
#include "signaturelist.h"
#include "signedrevision.h"

#include "platform/boxes.h"
#include "platform/files.h"
#include "platform/settingsstore.h"

#include <QProgressDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

// The document's signatures as the window shows them: checked off the GUI
// thread, waited for where an action needs them, checked again with other
// trusted certificates, and a signed revision in a window of its own.

void PdfStampWindow::listSignatures() {
    if (!m_document->isSigned())
        return m_document->clearSignatures();
    // Filled inside the try and used after it, so that only a failure to read the certificates is
    // reported as a settings problem.
    std::optional<pdfstamp::VerifyOptions> options;
    try {
        options = pdfstamp::VerifyOptions(cli::trustedPem(m_dialogs.trustedCertificates()));
    } catch (const platform::PlatformError &problem) { // settings that cannot be read
        return m_document->setSignatureProblem(problem.message());
    }
    m_document->checkSignatures(*options);
}

void PdfStampWindow::showSignatures() {
    const SignatureState &state = m_document->signatures();
    switch (state.stage) {
    case SignatureState::Stage::None: m_signatures->setChecks({}); break;
    case SignatureState::Stage::Checking: m_signatures->setChecking(); break;
    case SignatureState::Stage::Checked: m_signatures->setChecks(state.checks); break;
    case SignatureState::Stage::Problem: m_signatures->setProblem(state.problem); break;
    }
    // Asked after the stage is set, since that decides whether the list is empty. A hidden list
    // counts as width 0 in fitLists, so the widths are fitted again after this.
    m_signatures->setVisible(!m_signatures->isEmpty());
    if (m_fitted)
        fitLists();
}

bool PdfStampWindow::waitForSignatures() {
    if (!isCheckingSignatures())
        return true;
    // Minimum and maximum both 0 make a busy bar without an amount: how long the check takes is
    // not known.
    QProgressDialog progress(QStringLiteral("署名を確認しています…"), QStringLiteral("キャンセル"), 0, 0, this);
    progress.setObjectName(QStringLiteral("signatureCheckProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    connect(this, &PdfStampWindow::signaturesChecked, &progress, &QDialog::accept);
    progress.exec();
    // The document's state is the answer, not what exec() returned. Cancelling only closes the
    // progress; nothing here stops the check, which may still finish later.
    return !isCheckingSignatures();
}

void PdfStampWindow::checkSignaturesAgain() {
    try {
        const auto document = m_document->read(m_document->path());
        // New results must belong to the bytes on show, so a file with another hash is not checked
        // under the old pages.
        if (document->contentHash() != m_document->contentHash())
            return offerReload(); // its signatures are listed as it is read again
        listSignatures();
    } catch (const pdfstamp::PdfProblem &problem) {
        platform::showErrorBox(problem.message());
    }
    // Runs even when reading this window's file failed. Direct children are enough, as each
    // revision window calls this for its own.
    for (PdfStampWindow *revision : findChildren<PdfStampWindow *>(Qt::FindDirectChildrenOnly))
        revision->checkSignaturesAgain();
}

void PdfStampWindow::showTrustedCertificates() {
    TrustDialog::Environment environment = m_dialogs.trust;
    // Set on a copy of the environment, for this dialog alone. False tells the dialog that nothing
    // was kept, after the reason has been shown.
    environment.keep = [this](const std::vector<cli::TrustedCertificate> &certificates) {
        try {
            cli::writeTrustedCertificates(*m_dialogs.openSettings(), certificates);
            return true;
        } catch (const platform::PlatformError &e) {
            platform::showErrorBox(e.message());
            return false;
        }
    };
    auto *dialog = new TrustDialog(m_dialogs.trustedCertificates(), environment, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        if (dialog->changed())
            checkSignaturesAgain();
    });
    dialog->open();
}

void PdfStampWindow::showSignedVersion(int signature) {
    const pdfstamp::SignatureCheck check = m_document->signatures().checks.at(size_t(signature));
    const QString path = m_document->path();
    // A copy of our own, gone with its window: the original is never what it shows.
    platform::clearSystemError();
    auto scratch = std::make_unique<QTemporaryDir>();
    if (!scratch->isValid()) {
        // Cleared just before the folder was made, so a value other than 0 comes from that
        // attempt; with 0, Qt's own text gives the reason.
        const int error = platform::lastSystemError();
        platform::showErrorBox(QStringLiteral("署名した版を置く一時フォルダを作れません\n%1")
                                   .arg(error != 0 ? platform::systemReason(error) : scratch->errorString()));
        return;
    }
    const QString copy = scratch->filePath(shownFileName(path));
    QString why;
    switch (copySignedRevision(path, m_document->contentHash(), check.signedLength, copy, &why)) {
    case RevisionCopy::Changed:
        return offerReload();
    case RevisionCopy::Failed:
        platform::showErrorBox(QStringLiteral("PDF %1 の署名した版を作れません\n%2").arg(shownFileName(path), why));
        return;
    case RevisionCopy::Copied:
        break;
    }
    std::unique_ptr<pdfstamp::PdfDocument> document;
    try {
        document = m_document->read(copy);
    } catch (const pdfstamp::PdfProblem &problem) {
        platform::showErrorBox(problem.message());
        return;
    }
    auto *window = new PdfStampWindow(copy, m_document->password(), m_mainSeal, m_dialogs, this, true);
    // The window now owns the folder, which is deleted with it; on the earlier returns the local
    // pointer deletes it.
    window->m_scratch = std::move(scratch);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("署名した版（読み取り専用） - %1（%2 の署名）")
                               .arg(shownFileName(path), check.signer.isEmpty() ? check.field : check.signer));
    if (showing(*document, window))
        window->show();
}

void PdfStampWindow::showPlace(int page, const QRectF &boxMm) {
    if (page < 0 || page >= m_view->pageCount())
        return;
    if (boxMm.isEmpty())
        return showPage(page);
    const QPoint at = m_view->pointOf({page, boxMm.center(), 0});
    // The margins bring the box's centre into the middle third: in a viewport of 900 by 600 it
    // ends at least 300 from the sides and 200 from top and bottom, unless the scroll range ends
    // first.
    m_scroll->ensureVisible(at.x(), at.y(), m_scroll->viewport()->width() / 3, m_scroll->viewport()->height() / 3);
    requestVisiblePages();
}
