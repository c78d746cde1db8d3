/*
 * Turns the user's choice of key into a signing the PDF module has managed to open, and puts it on
 * one seal of the changes about to be written. The choice is asked for and remembered in the
 * document, translated into a request, then unlocked in a loop of password, opening and
 * confirmation. An empty optional from whichever step gave up travels back to the caller, so
 * changes come back only with a signing in them.
 */
#include "pdfsigningflow.h"

#include "pdf/module.h"
#include "platform/boxes.h"

#include <QDir>

SigningRequest signingRequest(const SigningChoice &choice, const QByteArray &trustedPem) {
    SigningRequest request;
    pdfstamp::KeyName key = choice.keyName();
    key.file = QDir::toNativeSeparators(choice.keyFile); // as messages name it
    request.signing = pdfstamp::signingFor(key, choice.keyFile);
    request.signing.timeStampUrl = choice.timeStampUrl;
    request.signing.timeStampOptional = choice.timeStampOptional;
    request.signing.timeStampTrustedPem = trustedPem;
    // A token without a label is named by its module's file: /usr/lib/p11.so gives p11.so in the
    // prompt.
    if (choice.source == SigningChoice::Source::Token)
        request.prompt = QStringLiteral("トークン %1 の PIN:")
                             .arg(choice.tokenLabel.isEmpty() ? shownFileName(choice.tokenModule) : choice.tokenLabel);
    else if (choice.source == SigningChoice::Source::File)
        request.prompt = QStringLiteral("鍵 %1 のパスワード:").arg(shownFileName(choice.keyFile));
    return request;
}

std::optional<StampChanges> PdfSigningFlow::withSignature(StampChanges pending) {
    // Moved and removed stamps travel in `edits`, so changes made only of those stop here.
    if (pending.placements.empty()) {
        platform::showErrorBox(QStringLiteral("署名する新しい印影がありません。ページに印影を置いてください"));
        return std::nullopt;
    }
    const auto signing = askSigning();
    if (!signing)
        return std::nullopt;
    // `seal` indexes `pending.seals`, not the document's sources: changes() renumbers, so new
    // seals from sources 3 and then 0 become 0 and 1. Placements sharing that entry share the
    // signing.
    pending.seals.at(size_t(pending.placements.front().seal)).signing = *signing;
    return pending;
}

std::optional<pdfstamp::SealSigning> PdfSigningFlow::askSigning() {
    const auto choice = m_dialogs.askSigningKey(m_parent, m_document.signingChoice());
    if (!choice)
        return std::nullopt;
    // Stored before the key is opened, so a wrong password or a refusal still leaves this choice
    // as the next one offered.
    m_document.setSigningChoice(*choice);
    SigningRequest request;
    try {
        request = signingRequest(*choice, cli::trustedPem(m_dialogs.trustedCertificates()));
    } catch (const pdfstamp::PdfProblem &problem) {
        platform::showErrorBox(problem.message());
        return std::nullopt;
    }
    return unlock(std::move(request.signing), request.prompt);
}

std::optional<pdfstamp::SealSigning> PdfSigningFlow::unlock(pdfstamp::SealSigning signing, const QString &prompt) {
    for (;;) {
        if (!signing.storeCertificate) {
            const auto password = m_dialogs.askPassword(m_parent, prompt);
            if (!password)
                return std::nullopt;
            // `signing` lives across the rounds: a retry replaces the password alone.
            signing.password = *password;
        }
        try {
            const QString subject = pdfstamp::functions().openSigner(signing);
            // Who signs, seen before the signature is made.
            // Enter signs: after typing the password, signing is what the user is doing.
            if (!platform::askYesNo(QStringLiteral("%1 として署名します。よろしいですか？").arg(subject),
                                    platform::DefaultAnswer::Yes))
                return std::nullopt;
            return signing;
        } catch (const pdfstamp::PdfProblem &problem) {
            platform::showErrorBox(problem.message());
            // A mistyped password or PIN may be typed again.
            if (signing.storeCertificate || problem.keyFault != pdfstamp::PdfProblem::KeyFault::WrongPassword)
                return std::nullopt;
        }
    }
}
