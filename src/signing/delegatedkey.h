#pragma once

#include "keysigner.h"

#include <QByteArray>

#include <functional>

namespace signing {

// The digest's signature: RSA's PKCS#1 v1.5 bytes, or EC's r and s, each as
// long as the key. Throws platform::PlatformError.
using DigestSigner = std::function<QByteArray(const QByteArray &digest, bool rsa)>;

// A key that signs elsewhere (the system's store, a token through its
// worker): OpenSSL's RSA or EC key with the certificate's public half, whose
// signing hands the SHA-256 digest to `sign`. Throws SigningProblem for a
// key of another kind.
Key delegatedKeyFor(X509 *cert, DigestSigner sign);

// A key that signs elsewhere signs as a PKCS#12 file's would, with the
// reason its callback gave when it does not.
class DelegatedSigner : public KeySigner {
public:
    using KeySigner::KeySigner;
    Signature sign(const std::function<void(const std::function<void(const QByteArray &)> &)> &feed) const override;
};

} // namespace signing
