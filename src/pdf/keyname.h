#pragma once

#include "stamping.h"

#include <QByteArray>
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

// Whether this build signs with PKCS#11 tokens. The Windows build has no
// libp11: there smart cards are reached through the certificate store.
#ifdef _WIN32
inline constexpr bool kSignsWithTokens = false;
#else
inline constexpr bool kSignsWithTokens = true;
#endif

// The most a key file (.p12, .pfx) may hold: real ones hold a few KiB.
constexpr qint64 kKeyFileLimit = qint64(1) << 20;
// The bytes of the key file at `path` (as the file system names it),
// `shown` naming it in messages: a plain file, not empty, at most
// kKeyFileLimit bytes; a folder, a pipe or a device is never opened.
// Throws PdfProblem (KeyRefused, KeyFault::KeyFile) saying which and why.
QByteArray readKeyFile(const QString &path, const QString &shown);

// What signing with the key `key` names needs but for its password or PIN
// and the time stamp: a key file's bytes, read from `filePath` (the file as
// the file system names it; `key.file` names it in messages), a token's
// module, label and certificate, or a certificate of the system's store.
// The command line and the window both make theirs here, and open it once
// (Functions::openSigner, or the save itself). Throws PdfProblem
// (KeyRefused): the key file's fault as readKeyFile says it, or
// KeyFault::Token for a token where this build signs with none.
SealSigning signingFor(const KeyName &key, const QString &filePath);

} // namespace pdfstamp
