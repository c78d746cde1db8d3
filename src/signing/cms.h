#pragma once

#include "signing/revocation.h"
#include "signing/signingproblem.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The CMS signature checked: before it is written, and as a document carries it.
namespace signing {

// Refuses a signature before it is written unless it holds by itself: its
// message digest is `contentDigest`, and its signature over the signed
// attributes matches the public key of the certificate it names (a key
// store can hand over one certificate and sign with another's key). Throws
// SigningProblem.
void checkBeforeWriting(const QByteArray &cms, const QByteArray &contentDigest);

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
