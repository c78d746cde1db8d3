/*
 * Turns a certificate revocation list into a status for one certificate. RevocationChecker::askCrl
 * gets the list's bytes by URL, from m_crlsFetched or over HTTP; crlOf parses them and crlStatus
 * judges them, while crlUrlsOf reads the URLs a certificate names for its lists. Two outcomes must
 * be kept apart: no status at all means the list does not apply to this certificate, while a
 * status with `problem` set means it applies but its signature or times did not hold.
 */
#include "revocationdata.h"

#include "certificates.h"

#include "platform/httppost.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

// CRLs: read, checked against the certificate's issuer, fetched online.
namespace signing {

namespace {

constexpr qint64 kMaxCrlBytes = 16 << 20;

} // namespace

Crl crlOf(const QByteArray &bytes) {
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.constData());
    Crl crl(d2i_X509_CRL(nullptr, &at, long(bytes.size())));
    if (!crl) {
        // The BIO reads straight from `bytes` without copying, so `bytes` has to outlive it.
        Bio pem(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
        crl.reset(PEM_read_bio_X509_CRL(pem.get(), nullptr, nullptr, nullptr));
    }
    // A PEM list has already left a failed DER parse in the error queue, even when it was read
    // well in the end.
    ERR_clear_error();
    return crl;
}

std::optional<CertificateStatus> crlStatus(X509_CRL *crl, X509 *cert, X509 *issuer, bool current) {
    // X509_NAME_cmp gives 0 for equal names. A delta CRL holds only changes since a base list, so
    // a certificate missing from it could still be revoked; it is turned away here rather than
    // read as Good.
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0 ||
        X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) >= 0)
        return std::nullopt;
    CertificateStatus status;
    status.source = QStringLiteral("CRL");
    status.responder = nameText(X509_CRL_get_issuer(crl));
    status.answeredAt = timeOf(X509_CRL_get0_lastUpdate(crl));
    status.thisUpdate = status.answeredAt;
    EVP_PKEY *key = X509_get0_pubkey(issuer);
    // X509_get_key_usage returns all bits set when the issuer has no key usage extension, so only
    // an issuer that states its uses and leaves out CRL signing is refused.
    const bool mayIssue = (X509_get_key_usage(issuer) & KU_CRL_SIGN) != 0;
    if (!key || !mayIssue || X509_CRL_verify(crl, key) != 1) {
        ERR_clear_error();
        status.problem = QStringLiteral("失効リストの署名が発行者のものではありません");
        return status;
    }
    if (const QString problem = timesProblem(status.answeredAt, timeOf(X509_CRL_get0_nextUpdate(crl)), current);
        !problem.isEmpty()) {
        status.problem = QStringLiteral("失効リストの") + problem;
        return status;
    }
    X509_REVOKED *entry = nullptr;
    // The result is 1 for a revoked entry, 0 for none and 2 for an entry marked removeFromCRL, so
    // both 0 and 2 end as Good.
    if (X509_CRL_get0_by_cert(crl, &entry, cert) == 1 && entry) {
        status.state = CertificateStatus::State::Revoked;
        status.revokedAt = timeOf(X509_REVOKED_get0_revocationDate(entry));
        // The decoded reason is a new object, freed below. An entry without a reason gives null,
        // passed on as -1.
        auto *code = static_cast<ASN1_ENUMERATED *>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr));
        status.reason = revocationReasonText(code ? int(ASN1_ENUMERATED_get(code)) : -1);
        ASN1_ENUMERATED_free(code);
    } else {
        status.state = CertificateStatus::State::Good;
    }
    ERR_clear_error();
    return status;
}

QStringList crlUrlsOf(X509 *cert) {
    QStringList urls;
    auto *points = static_cast<STACK_OF(DIST_POINT) *>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
    // A certificate without the extension gives a null stack, whose count is -1, so the loop does
    // not run.
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT *point = sk_DIST_POINT_value(points, i);
        // Type 0 is a full name, the form that can hold a URL; the other form is a name relative
        // to the issuer's.
        if (!point->distpoint || point->distpoint->type != 0)
            continue;
        const GENERAL_NAMES *names = point->distpoint->name.fullname;
        for (int n = 0; n < sk_GENERAL_NAME_num(names); ++n) {
            const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, n);
            if (name->type == GEN_URI)
                urls << QString::fromLatin1(
                    reinterpret_cast<const char *>(ASN1_STRING_get0_data(name->d.uniformResourceIdentifier)),
                    ASN1_STRING_length(name->d.uniformResourceIdentifier));
        }
    }
    sk_DIST_POINT_pop_free(points, DIST_POINT_free);
    ERR_clear_error();
    return urls;
}

std::optional<CertificateStatus> RevocationChecker::askCrl(X509 *cert, X509 *issuer, const QString &url,
                                                           QStringList &problems) {
    auto fetched = m_crlsFetched.find(url);
    if (fetched == m_crlsFetched.end()) {
        const std::optional<QByteArray> der = fetch(
            url, [&](const platform::HttpLimits &limits) { return platform::httpGet(url, limits); }, kMaxCrlBytes, {},
            problems);
        if (!der)
            return std::nullopt;
        // Stored before parsing, so an unreadable list is not downloaded again for the next
        // certificate that names it. A failed fetch stores nothing.
        fetched = m_crlsFetched.emplace(url, *der).first;
    }
    const Crl crl = crlOf(fetched->second);
    if (!crl) {
        problems << QStringLiteral("%1: 失効リストを読めません").arg(url);
        return std::nullopt;
    }
    std::optional<CertificateStatus> status = crlStatus(crl.get(), cert, issuer, true);
    if (!status) {
        problems << QStringLiteral("%1: 失効リストがこの証明書の発行者のものではありません").arg(url);
        return std::nullopt;
    }
    // The bytes as they were received: a list that came as PEM is kept as PEM.
    status->answer = fetched->second;
    return status;
}

} // namespace signing
