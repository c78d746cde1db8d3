#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <openssl/x509.h>

// Whether certificates were revoked: OCSP (RFC 6960) and CRLs, from what a
// document carries (its /DSS) or asked of the responders and distribution
// points the certificates name. OpenSSL parses and checks every answer.
namespace platform {
struct HttpLimits;
}

namespace signing {

// One certificate's revocation status, as found.
struct CertificateStatus {
    enum class State {
        Good,    // an answer that holds says it is not revoked
        Revoked, // an answer that holds says it is
        Unknown, // no answer that holds: `problem` says why
        Anchor,  // a certificate trusted itself: nothing to ask
        // Names no responder and no distribution point, under a CA of the
        // user's own list: such an in-house CA offers nothing to ask, and the
        // user's trust in it is the whole of what can be known.
        Unpublished,
    };
    State state = State::Unknown;
    QString subject;
    bool timeStampAuthority = false; // of the time-stamp authority's chain, not the signer's
    QString source;                  // "OCSP" or "CRL"
    bool fromDocument = false;       // the document's own validation data, not asked online
    QDateTime answeredAt;            // OCSP's producedAt, a CRL's thisUpdate
    QDateTime thisUpdate;            // when the status it gives was known to be so
    QString responder;               // the OCSP responder's or the CRL issuer's name
    QDateTime revokedAt;
    QString reason;                  // the revocation's reason in words
    QString problem;
    QByteArray answer;               // the DER of the OCSP response or CRL it comes from
};

// Where answers come from, and how long they may be waited for.
struct RevocationSources {
    std::vector<QByteArray> ocspResponses; // DER OCSPResponse, as a document's /DSS holds them
    std::vector<QByteArray> crls;          // DER CRLs
    std::vector<QByteArray> certificates;  // DER, to find issuers a signature does not carry
    std::vector<QByteArray> userTrusted;   // DER: the user's own trusted certificates, not the system's roots
    bool online = true;                    // may ask the responders and distribution points (http only)
    int timeoutMs = 10000;                 // for all of them together
};

// Asks for certificates' status, each certificate once: a document's
// signatures share its chain's certificates. Not thread-safe.
class RevocationChecker {
public:
    explicit RevocationChecker(RevocationSources sources);
    ~RevocationChecker();
    RevocationChecker(const RevocationChecker &) = delete;
    RevocationChecker &operator=(const RevocationChecker &) = delete;

    // The status of `cert`, issued by `issuer`, for a signature made at
    // `signedAt`: a document's answer that says it is good must be of that
    // time or later. Online only when `mayAsk`: the places an untrusted
    // certificate names are anybody's, and would learn who opens the
    // document. Never throws.
    CertificateStatus statusOf(X509 *cert, X509 *issuer, const QDateTime &signedAt, bool mayAsk = true);
    // The status of each certificate of the chain `cert` leads to through
    // `others` and `trusted` at `when`, the trust anchor aside (for a
    // self-signed certificate trusted itself, one Anchor entry); online only
    // for a chain that leads to a trusted certificate.
    std::vector<CertificateStatus> chainStatus(X509 *cert, STACK_OF(X509) * others, X509_STORE *trusted, const QDateTime &when,
                                               bool timeStampAuthority);

    // The document's certificates, for chains a signature does not carry whole.
    STACK_OF(X509) * extraCertificates() const { return m_extra; }
    // The answers that decided a status so far (DER), each once: what a
    // writer of validation data would add to the document.
    std::vector<QByteArray> usedOcspResponses() const;
    std::vector<QByteArray> usedCrls() const;

private:
    std::optional<CertificateStatus> fromDocument(X509 *cert, X509 *issuer, const QDateTime &signedAt);
    CertificateStatus online(X509 *cert, X509 *issuer);
    using Request = std::function<QByteArray(const platform::HttpLimits &)>;
    // The answer at `url`, within what is left of the deadline; nothing, with the reason in `problems`.
    std::optional<QByteArray> fetch(const QString &url, const Request &request, qint64 maxBytes, const QStringList &types,
                                    QStringList &problems);
    std::optional<CertificateStatus> askOcsp(X509 *cert, X509 *issuer, const QString &url, QStringList &problems);
    std::optional<CertificateStatus> askCrl(X509 *cert, X509 *issuer, const QString &url, QStringList &problems);
    int leftMs();
    bool isUserTrusted(X509 *cert) const;

    RevocationSources m_sources;
    STACK_OF(X509) *m_extra = nullptr;
    std::map<QByteArray, CertificateStatus> m_known;       // by issuer, serial and signing time
    std::map<QByteArray, CertificateStatus> m_askedOnline; // by issuer and serial
    std::map<QString, QByteArray> m_crlsFetched;           // by URL: certificates of one issuer share a CRL
    std::optional<QDeadlineTimer> m_deadline;              // started at the first question asked online
};

// What a signature's certificates come to, judged at `signedAt` (the
// time stamp's time, else the claimed time).
struct RevocationSummary {
    enum class State {
        Good,          // every certificate's status holds
        RevokedBefore, // one was revoked at or before `signedAt`
        RevokedAfter,  // one was revoked, but after `signedAt`
        Unknown,       // one could not be checked
        Anchor,        // the signer's certificate is itself trusted
        Unpublished,   // a CA of the user's own list publishes no revocation data for it
    };
    State state = State::Unknown;
    QString detail; // in words: the answer's source, time and responder; the revocation's time and reason; why not known
};
RevocationSummary summarize(const std::vector<CertificateStatus> &statuses, const QDateTime &signedAt);

// Each certificate of PEM text, as DER.
std::vector<QByteArray> certificatesOfPem(const QByteArray &pem);

// A CRL reason code (RFC 5280) in words.
QString revocationReasonText(int reason);

} // namespace signing
