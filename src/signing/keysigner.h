#pragma once

#include "openssldata.h"

#include "signing/signer.h"

namespace signing {

// The certificate's checks every key goes through before it signs: in its
// time, and for signing when it names its uses. Throws SigningProblem (Certificate).
void checkCertificate(X509 *cert);

// A key in OpenSSL's hands (a PKCS#12 file's, or one that signs elsewhere:
// delegatedkey.h) with its certificate and the chain the CMS carries.
class KeySigner : public Signer {
public:
    KeySigner(Key key, Cert cert, Certs chain) : m_key(std::move(key)), m_cert(std::move(cert)), m_chain(std::move(chain)) {}
    ~KeySigner() override = default;
    QString subject() const override { return subjectOf(m_cert.get()); }
    QString commonName() const override { return commonNameOf(m_cert.get()); }
    Signature sign(const std::function<void(const std::function<void(const QByteArray &)> &)> &feed) const override;

protected:
    Key m_key;
    Cert m_cert;
    Certs m_chain;
};

} // namespace signing
