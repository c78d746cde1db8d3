#pragma once

#include "pdfstampdialogs.h"
#include "pdfstampingdocument.h"

#include <optional>

class QWidget;

// What the PDF module is asked to sign with for `choice`, with the
// authorities trusted as the window trusts signatures (the system's and
// `trustedPem`), and what to ask the user for its password or PIN (empty:
// the store asks itself). Throws PdfProblem when the key file cannot be read.
struct SigningRequest {
    pdfstamp::SealSigning signing;
    QString prompt;
};
SigningRequest signingRequest(const SigningChoice &choice, const QByteArray &trustedPem);

// 署名付きで押印: the key asked for, its password, and whether its
// certificate is who should sign; the document remembers the choice.
class PdfSigningFlow {
public:
    PdfSigningFlow(QWidget *parent, const PdfStampDialogs &dialogs, PdfStampingDocument &document)
        : m_parent(parent), m_dialogs(dialogs), m_document(document) {}
    // `pending` with its first new seal signed; nothing when none can be or
    // the user gave up (said why, where it was not the user's choice).
    std::optional<StampChanges> withSignature(StampChanges pending);

private:
    std::optional<pdfstamp::SealSigning> askSigning();
    // Asks for the password until the key opens and the user agrees to sign as its subject.
    std::optional<pdfstamp::SealSigning> unlock(pdfstamp::SealSigning signing, const QString &prompt);

    QWidget *m_parent;
    const PdfStampDialogs &m_dialogs;
    PdfStampingDocument &m_document;
};
