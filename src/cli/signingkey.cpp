/*
 * Turns the text that names a signing key into a SealSigning, reporting each failure under the
 * option it came from, and reads a password only after the key has been accepted.
 */
#include "pdfrequest.h"

#include "pdf/keyname.h"
#include "platform/paths.h"

namespace cli {

pdfstamp::SealSigning readSigningKey(const QString &key, const QString &option, bool standardInputTaken) {
    const std::optional<pdfstamp::KeyName> name = pdfstamp::KeyName::parse(key);
    if (!name)
        throw Problem(option, QStringLiteral("'%1': pkcs11: の後は モジュール[;token=トークン名][;cert=証明書] です").arg(key));
    // Applies only where token signing is built in; otherwise signingFor decides about the key.
    if (name->kind == pdfstamp::KeyName::Kind::Token && pdfstamp::kSignsWithTokens && name->tokenModule.isEmpty())
        throw Problem(option, QStringLiteral("'%1': pkcs11: の後にトークンのモジュールを書いてください").arg(key));
    pdfstamp::SealSigning signing;
    try {
        // Refused before the password or PIN is read: none is asked for a key that cannot sign.
        signing = pdfstamp::signingFor(*name, platform::fileSystemPath(key));
    } catch (const pdfstamp::PdfProblem &problem) {
        throw Problem(option, problem.message());
    }
    // With a store certificate no line is taken, so standard input stays unread.
    if (!signing.storeCertificate)
        signing.password = readStandardInputLine(option, standardInputTaken);
    return signing;
}

} // namespace cli
