#pragma once

#include "platform/error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Digital signatures of PDFs as CMS (CAdES, detached), made and checked by
// OpenSSL: no cryptography or ASN.1 of our own. Only the PDF module uses it.
namespace signing {

class SigningProblem : public platform::PlatformError {
public:
    using platform::PlatformError::PlatformError;
};

// A key and its certificate, ready to sign.
class Signer {
public:
    virtual ~Signer() = default;
    // The certificate's subject as people read it ("CN=佐藤 一郎, O=…").
    virtual QString subject() const = 0;
    // A detached CMS signature (CAdES: SHA-256, the signing-certificate-v2
    // attribute, the certificate chain) over the bytes `feed` hands over,
    // in DER.
    virtual QByteArray sign(const std::function<void(const std::function<void(const QByteArray &)> &)> &feed) const = 0;
};

// The signature with an RFC 3161 time-stamp token on it (PAdES B-T): the
// token of the signature's value, asked of a time-stamp authority through
// `ask` (the query's DER in, the response's DER out; it throws
// SigningProblem when the authority cannot be reached), added as the
// signer's unsigned attribute. Throws SigningProblem.
QByteArray withTimeStamp(const QByteArray &cms, const std::function<QByteArray(const QByteArray &query)> &ask);

// A PKCS#12 file's key (.p12, .pfx). Throws SigningProblem: a wrong
// password, no key in it, a certificate that has expired or may not sign.
std::unique_ptr<Signer> signerFromPkcs12(const QByteArray &pkcs12, const QString &password);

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

// What a signature says of itself and the bytes it covers.
struct Checked {
    bool valid = false;    // the signature matches the bytes and its certificate's key
    bool trusted = false;  // its certificate leads to one the system (or `trusted`) trusts
    QString signer;        // the certificate's subject
    QString problem;       // why not valid or not trusted, in words
    QDateTime timeStamp;   // the time-stamp token's time, if it has one for its value
};
// The next bytes of what a signature covers, at most `max` into `into`:
// how many, 0 at the end, -1 when they cannot be read.
using ReadSigned = std::function<qint64(char *into, qint64 max)>;
// Checks a detached CMS signature over what `read` hands over, read once and
// never held whole; `trustedPem` adds certificates (PEM) to the system's own.
Checked check(const QByteArray &cms, const ReadSigned &read, const QByteArray &trustedPem = {});

} // namespace signing
