#pragma once

#include <QString>

#include <optional>

namespace pdfstamp {

// Where a key to sign with is, as --sign, a batch's sign column and the
// settings write it: a PKCS#12 file, "pkcs11:MODULE[;token=LABEL][;cert=NAME]"
// or "store:[THUMBPRINT or NAME]" (Windows' certificate store).
struct KeyName {
    enum class Kind { File, Token, Store };
    Kind kind = Kind::File;
    QString file;
    QString tokenModule, tokenLabel, tokenCertificate;
    QString storeCertificate;

    QString text() const;
    // Nothing when a token's name has parts other than token= and cert=.
    static std::optional<KeyName> parse(const QString &text);
};

} // namespace pdfstamp
