/*
 * Asks an OCSP responder about one certificate and judges what it says. RevocationChecker::askOcsp
 * sends a request with a nonce, then peels the reply in order: the envelope, the responder's own
 * status, the basic response and its nonce. ocspStatus then finds the certificate's entry, checks
 * the signature through signedForIssuer, then the times, and only then takes the state. An answer
 * without an entry for the certificate gives no status; one that fails a later check gives a
 * status with `problem` set.
 */
#include "revocationdata.h"

#include "certificates.h"

#include "platform/httppost.h"

#include <openssl/err.h>

// OCSP answers: read, checked against the certificate's issuer, asked online.
namespace signing {

namespace {

constexpr qint64 kMaxOcspBytes = 1 << 20;

// The entry of `basic` for `cert`, by whichever hash its certificate ID uses.
OCSP_SINGLERESP *entryFor(OCSP_BASICRESP *basic, X509 *cert, X509 *issuer) {
    for (int i = 0; i < OCSP_resp_count(basic); ++i) {
        OCSP_SINGLERESP *single = OCSP_resp_get0(basic, i);
        // OCSP_id_get0_info takes a non-const ID though it only reads it.
        auto *id = const_cast<OCSP_CERTID *>(OCSP_SINGLERESP_get0_id(single));
        ASN1_OBJECT *hash = nullptr;
        if (!OCSP_id_get0_info(nullptr, &hash, nullptr, nullptr, id))
            continue;
        const EVP_MD *md = EVP_get_digestbyobj(hash);
        if (!md)
            continue;
        // A certificate ID holds hashes of the issuer's name and key beside the serial number, so
        // IDs made with different hashes do not match. Ours is therefore rebuilt with the entry's
        // hash: askOcsp asks with SHA-1, but an entry under SHA-256 is still found.
        const OcspId ours(OCSP_cert_to_id(md, cert, issuer));
        if (ours && OCSP_id_cmp(ours.get(), id) == 0)
            return single;
    }
    ERR_clear_error();
    return nullptr;
}

// Whether `basic` was signed by the issuer or by a responder the issuer
// made for it (extended key usage OCSPSigning), its certificates then
// valid at the time the answer was made.
bool signedForIssuer(OCSP_BASICRESP *basic, X509 *issuer, STACK_OF(X509) * others, const QDateTime &producedAt) {
    // The issuer is the store's only anchor. The partial chain flag lets it serve as one even when
    // it is an intermediate and not self-signed.
    const Store store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), issuer);
    X509_VERIFY_PARAM *param = X509_STORE_get0_param(store.get());
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    // Without a valid time, OpenSSL checks against the present one.
    if (producedAt.isValid())
        X509_VERIFY_PARAM_set_time(param, time_t(producedAt.toSecsSinceEpoch()));
    // The stack only borrows its certificates, as pushing takes no reference; hence sk_X509_free
    // below and not a pop_free. They help to find the signer and build its chain, but are not
    // trusted for being there. A null `others` counts as -1 and adds none.
    STACK_OF(X509) *certs = sk_X509_new_null();
    sk_X509_push(certs, issuer);
    for (int i = 0; i < sk_X509_num(others); ++i)
        sk_X509_push(certs, sk_X509_value(others, i));
    // The result can also be negative on an error, so only 1 counts as verified.
    const bool holds = OCSP_basic_verify(basic, certs, store.get(), 0) == 1;
    sk_X509_free(certs);
    ERR_clear_error();
    return holds;
}

} // namespace

OcspResponse ocspResponseOf(const QByteArray &der) {
    const auto *at = reinterpret_cast<const unsigned char *>(der.constData());
    OcspResponse response(d2i_OCSP_RESPONSE(nullptr, &at, long(der.size())));
    ERR_clear_error();
    return response;
}

std::optional<CertificateStatus> ocspStatus(OCSP_BASICRESP *basic, X509 *cert, X509 *issuer, STACK_OF(X509) * others,
                                            bool current) {
    OCSP_SINGLERESP *single = entryFor(basic, cert, issuer);
    if (!single)
        return std::nullopt;
    CertificateStatus status;
    status.source = QStringLiteral("OCSP");
    status.answeredAt = timeOf(OCSP_resp_get0_produced_at(basic));
    // Looked up before the signature is checked, so that a refused answer can still name its
    // responder. The name is left unset when the signer is neither in the answer nor in `others`.
    X509 *signer = nullptr;
    if (OCSP_resp_get0_signer(basic, &signer, others) == 1 && signer)
        status.responder = subjectOf(signer);
    ERR_clear_error();
    if (!signedForIssuer(basic, issuer, others, status.answeredAt)) {
        status.problem = QStringLiteral("OCSP の答えの署名が発行者のもの（または発行者が認めた応答者のもの）ではありません");
        return status;
    }
    // The three times point into `basic` and are not freed here. nextUpdate stays null when the
    // responder gives none.
    int reason = -1;
    ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    const int state = OCSP_single_get0_status(single, &reason, &revokedAt, &thisUpdate, &nextUpdate);
    status.thisUpdate = timeOf(thisUpdate);
    // Comes before the state is read, so an answer whose times do not hold is not reported as Good
    // or Revoked.
    if (const QString problem = timesProblem(timeOf(thisUpdate), timeOf(nextUpdate), current); !problem.isEmpty()) {
        status.problem = QStringLiteral("OCSP の") + problem;
        return status;
    }
    if (state == V_OCSP_CERTSTATUS_GOOD) {
        status.state = CertificateStatus::State::Good;
    } else if (state == V_OCSP_CERTSTATUS_REVOKED) {
        status.state = CertificateStatus::State::Revoked;
        status.revokedAt = timeOf(revokedAt);
        status.reason = revocationReasonText(reason);
    } else {
        // Unknown is not Good: `state` keeps its initial value and the problem says why.
        status.problem = QStringLiteral("OCSP の応答者がこの証明書を知りません（unknown）");
    }
    return status;
}

QStringList ocspUrlsOf(X509 *cert) {
    QStringList urls;
    // Returns copies of the URLs, or null when the certificate names none. X509_email_free is the
    // matching release for such a string list, despite its name.
    STACK_OF(OPENSSL_STRING) *given = X509_get1_ocsp(cert);
    for (int i = 0; i < sk_OPENSSL_STRING_num(given); ++i)
        urls << QString::fromLatin1(sk_OPENSSL_STRING_value(given, i));
    X509_email_free(given);
    return urls;
}

std::optional<CertificateStatus> RevocationChecker::askOcsp(X509 *cert, X509 *issuer, const QString &url,
                                                            QStringList &problems) {
    const OcspRequest request(OCSP_REQUEST_new());
    OCSP_CERTID *id = OCSP_cert_to_id(EVP_sha1(), cert, issuer);
    // On success the request owns `id`, so it is not freed here. A null nonce with length -1 has
    // OpenSSL make a random one of its default length.
    if (!request || !id || !OCSP_request_add0_id(request.get(), id) || !OCSP_request_add1_nonce(request.get(), nullptr, -1)) {
        ERR_clear_error();
        problems << QStringLiteral("OCSP の問い合わせを作れません");
        return std::nullopt;
    }
    const QByteArray query = derOf(i2d_OCSP_REQUEST, request.get());
    const std::optional<QByteArray> der = fetch(
        url,
        [&](const platform::HttpLimits &limits) {
            return platform::httpPost(url, QStringLiteral("application/ocsp-request"), query, limits);
        },
        kMaxOcspBytes, {QStringLiteral("application/ocsp-response")}, problems);
    if (!der)
        return std::nullopt;
    const OcspResponse response = ocspResponseOf(*der);
    if (!response) {
        problems << QStringLiteral("%1: OCSP の答えを読めません").arg(url);
        return std::nullopt;
    }
    // This is the responder's word on the request, not on the certificate: a reply such as
    // tryLater carries no basic response to read.
    if (const int said = OCSP_response_status(response.get()); said != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        problems << QStringLiteral("%1: OCSP の応答者が答えを断りました（%2）")
                        .arg(url, QString::fromLatin1(OCSP_response_status_str(said)));
        return std::nullopt;
    }
    // get1 hands over an object of its own, released apart from `response`.
    const OcspBasic basic(OCSP_response_get1_basic(response.get()));
    if (!basic) {
        problems << QStringLiteral("%1: OCSP の答えを読めません").arg(url);
        return std::nullopt;
    }
    // A nonce is optional for the responder, but one given must be ours.
    if (OCSP_check_nonce(request.get(), basic.get()) == 0) {
        problems << QStringLiteral("%1: OCSP の答えがこの問い合わせのものではありません（nonce）").arg(url);
        return std::nullopt;
    }
    std::optional<CertificateStatus> status = ocspStatus(basic.get(), cert, issuer, m_extra, true);
    ERR_clear_error();
    if (!status) {
        problems << QStringLiteral("%1: OCSP の答えにこの証明書がありません").arg(url);
        return std::nullopt;
    }
    // The whole response as received, envelope included, not just the basic part.
    status->answer = *der;
    return status;
}

} // namespace signing
