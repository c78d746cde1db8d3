#pragma once

#include "signing/signingproblem.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Where keys to sign with come from: a PKCS#12 file, a PKCS#11 token (through
// a worker process of our own), the system's certificate store (Windows).
// Each is a Signer, opened once and kept for as many signatures as it makes.
namespace signing {

// A detached CMS signature as made, in DER, with the digest of the bytes it
// covers, worked out as they were fed.
struct Signature {
    QByteArray cms;
    QByteArray contentDigest;
};

// A key and its certificate, ready to sign.
class Signer {
public:
    virtual ~Signer() = default;
    // The certificate's subject as people read it ("CN=佐藤 一郎, O=…").
    virtual QString subject() const = 0;
    // The certificate's common name (CN), empty when it has none.
    virtual QString commonName() const = 0;
    // A detached CMS signature (CAdES: SHA-256; signed attributes content
    // type, message digest and signing-certificate-v2, no signing time, as
    // PAdES has the time in the PDF; the certificate chain) over the bytes
    // `feed` hands over. The key signs once.
    virtual Signature sign(const std::function<void(const std::function<void(const QByteArray &)> &)> &feed) const = 0;
};

// A PKCS#12 file's key (.p12, .pfx), whatever its ciphers (RC2-40 and 3DES
// as older exports write them too); `fileName` names it in messages.
// Throws SigningProblem: a wrong password, not PKCS#12, a cipher that
// cannot be read, no key in it, a certificate that has expired or may not sign.
std::unique_ptr<Signer> signerFromPkcs12(const QByteArray &pkcs12, const QString &password,
                                         const QString &fileName = {});

// A certificate's key on a PKCS#11 token (a smart card, a national
// identity card through OpenSC, SoftHSM): `module` the token's PKCS#11
// library, `label` the token (empty: the first with a token in it), `pin`
// its PIN, used for this key and never kept, `certificate` the
// certificate's label or a part of its subject (empty: the only one with a
// key that may sign). Throws SigningProblem.
std::unique_ptr<Signer> signerFromToken(const QString &module, const QString &label, const QString &pin,
                                        const QString &certificate = {});

// A certificate of the system's own store (Windows) whose key may sign now.
struct StoreKey {
    QString subject;
    QString issuer;
    QDateTime notAfter;
    QString thumbprint; // SHA-1, hex, as Windows shows it
};
// The store's certificates with their keys that may sign now; none where
// the system has no such store (Linux).
std::vector<StoreKey> signingKeysInStore();
// The key of the store's certificate `which` names (its thumbprint, or a
// part of its subject; empty: the only one there is). It signs in the
// store: a smart card's driver asks for its PIN. Throws SigningProblem.
std::unique_ptr<Signer> signerFromStore(const QString &which);

} // namespace signing
