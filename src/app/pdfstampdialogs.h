#pragma once

#include "signingdialog.h"
#include "trustdialog.h"

#include "cli/trust.h"
#include "pdf/pageitems.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace platform {
class SettingsStore;
}

// A file as the PDF window names it to the user: its name, without its folder.
QString shownFileName(const QString &path);

// What the PDF window takes from its surroundings; tests replace the dialogs.
struct PdfStampDialogs {
    // The file to write, suggested `suggested`; nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent, const QString &suggested)> askSavePath;
    // A password for `prompt`; nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent, const QString &prompt)> askPassword;
    // The key to sign with and the time-stamp authority, offered as `last`
    // chose them; nothing when cancelled.
    std::function<std::optional<SigningChoice>(QWidget *parent, const SigningChoice &last)> askSigningKey;
    // SEALDAY's settings, where the certificates trusted besides the
    // system's are kept (cli/trust.h); none: the system's alone.
    std::function<std::unique_ptr<platform::SettingsStore>()> openSettings;
    // 信頼する証明書's file dialog, and what it reads of a certificate.
    TrustDialog::Environment trust;
    // Reads a PDF to show or to save it; the PDF module's open when empty.
    std::function<std::unique_ptr<pdfstamp::PdfDocument>(const QString &path, const QString &password)> openPdf;
    // Checks an opened document's signatures, on a worker thread of its
    // own (so it must own whatever it uses); the PDF module's when empty.
    std::function<std::vector<pdfstamp::SignatureCheck>(pdfstamp::PdfDocument &document, const pdfstamp::VerifyOptions &options)>
        checkSignatures;
    static PdfStampDialogs standard();

    // The certificates trusted besides the system's, as the settings keep
    // them; none without settings. Throws PlatformError when they cannot be read.
    std::vector<cli::TrustedCertificate> trustedCertificates() const;
};
