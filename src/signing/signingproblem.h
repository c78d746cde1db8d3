#pragma once

#include "platform/error.h"

#include <QString>

namespace signing {

class SigningProblem : public platform::PlatformError {
public:
    // What went wrong, for those who act on it: a wrong password or PIN may
    // be typed again, nothing else is mended by typing; an optional time
    // stamp's authority may be done without. The token worker sends these
    // as numbers: new ones go at the end.
    enum class Why {
        Other,
        WrongPassword,    // a PKCS#12 file's password or a token's PIN
        NotPkcs12,        // the bytes are no PKCS#12 file
        UnreadableCipher, // the password is right, its cipher cannot be read here
        NoKey,            // no key or no certificate in it
        Certificate,      // expired, not yet valid, not for signing, or not the key's
        Token,            // the token, its module or its certificates
        AuthorityFailed,  // the time-stamp authority: out of reach, refused, or its answer of no use
        Untrusted,        // the time-stamp authority's certificate leads to none trusted
    };
    using platform::PlatformError::PlatformError;
    SigningProblem(Why why, const QString &message) : platform::PlatformError(message), why(why) {}
    Why why = Why::Other;
};

} // namespace signing
