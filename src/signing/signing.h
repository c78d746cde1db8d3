#pragma once

#include "platform/error.h"
#include "signing/revocation.h"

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
    // What went wrong with a key, for those who act on it (a wrong password
    // or PIN may be typed again; nothing else is mended by typing).
    enum class Why {
        Other,
        WrongPassword,    // a PKCS#12 file's password or a token's PIN
        NotPkcs12,        // the bytes are no PKCS#12 file
        UnreadableCipher, // the password is right, its cipher cannot be read here
        NoKey,            // no key or no certificate in it
        Certificate,      // expired, not yet valid, or not for signing
        Token,            // the token, its module or its certificates
    };
    using platform::PlatformError::PlatformError;
    SigningProblem(Why why, const QString &message) : platform::PlatformError(message), why(why) {}
    Why why = Why::Other;
};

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

// Refuses a signature before it is written unless it holds by itself: its
// message digest is `contentDigest`, and its signature over the signed
// attributes matches the public key of the certificate it names (a key
// store can hand over one certificate and sign with another's key). Throws
// SigningProblem.
void checkBeforeWriting(const QByteArray &cms, const QByteArray &contentDigest);

// The signature with an RFC 3161 time-stamp token on it (PAdES B-T): the
// token of the signature's value, asked of a time-stamp authority through
// `ask` (the query's DER in, the response's DER out; it throws
// SigningProblem when the authority cannot be reached), added as the
// signer's unsigned attribute once it holds (its signature with the
// certificate it carries, that certificate's use for time stamping, its
// imprint, its nonce) and its authority is trusted: its chain leads to a
// certificate of the system's or of `trustedPem` (PEM). Throws SigningProblem.
QByteArray withTimeStamp(const QByteArray &cms, const std::function<QByteArray(const QByteArray &query)> &ask,
                         const QByteArray &trustedPem = {});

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

// What a signature says of itself and the bytes it covers.
struct Checked {
    bool valid = false;    // the signature matches the bytes and its certificate's key
    bool trusted = false;  // its certificate leads to one the system (or `trusted`) trusts
    QString signer;        // the certificate's subject
    QString problem;       // why not valid or not trusted, in words
    // "SHA-1" or "MD5" when the signature's digest is one whose collisions
    // can be made (SHA-1 at a cost, MD5 at none); empty otherwise.
    QString weakDigest;

    // Its RFC 3161 time-stamp token (the signer's unsigned attribute), if any.
    bool hasTimeStamp = false;
    // The token holds: its own signature, the authority's certificate made
    // for time stamping (extended key usage timeStamping), its imprint the
    // signature's value, and its time not before the claimed signing time
    // by more than the token's accuracy.
    bool timeStampHolds = false;
    bool timeStampTrusted = false; // the authority's chain leads to a trusted certificate
    QDateTime timeStamp;           // the token's time: only when it holds and is trusted
    QString timeStampAuthority;    // the authority's certificate subject, when known
    QString timeStampProblem;      // why the token does not hold or is not trusted

    // With a RevocationChecker, when the signature matches its bytes: the
    // status of each certificate of the signer's chain and then of the
    // authority's (their trust anchors aside), judged at the token's time
    // when it holds, else at the claimed time.
    bool revocationChecked = false;
    std::vector<CertificateStatus> revocations;
    QDateTime revocationJudgedAt;
};
// The next bytes of what a signature covers, at most `max` into `into`:
// how many, 0 at the end, -1 when they cannot be read.
using ReadSigned = std::function<qint64(char *into, qint64 max)>;
// Checks a detached CMS signature over what `read` hands over, read once and
// never held whole; `trustedPem` adds certificates (PEM) to the system's own
// (the system's are loaded once a run). `claimedTime` is the time the
// signature claims (the PDF's /M), invalid when it claims none. With
// `revocation`, the certificates' revocation is asked of it too.
Checked check(const QByteArray &cms, const ReadSigned &read, const QByteArray &trustedPem = {},
              const QDateTime &claimedTime = {}, RevocationChecker *revocation = nullptr);

// SHA-256 as OpenSSL computes it (with the processor's SHA instructions),
// fed in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void add(const void *data, size_t length);
    QByteArray result(); // empty when OpenSSL failed
private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace signing
