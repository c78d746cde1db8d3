#include "revocationdata.h"

#include <openssl/err.h>

// The answers a document carries (its /DSS), and the judging of any answer's times.
namespace signing {

QString timeText(const QDateTime &time) { return time.isValid() ? time.toString(Qt::ISODate) : QStringLiteral("日時不明"); }

QString timesProblem(const QDateTime &thisUpdate, const QDateTime &nextUpdate, bool current) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!thisUpdate.isValid() || thisUpdate > now.addSecs(kLeewaySeconds))
        return QStringLiteral("答えの日時（%1）が先の日時です").arg(timeText(thisUpdate));
    if (nextUpdate.isValid() && nextUpdate < thisUpdate)
        return QStringLiteral("答えの次の更新（%1）がその日時より前です").arg(timeText(nextUpdate));
    if (current && nextUpdate.isValid() && nextUpdate < now.addSecs(-kLeewaySeconds))
        return QStringLiteral("答えが古くなっています（次の更新 %1）").arg(timeText(nextUpdate));
    return {};
}

bool decided(const CertificateStatus &status) {
    return status.state == CertificateStatus::State::Good || status.state == CertificateStatus::State::Revoked;
}

std::optional<CertificateStatus> RevocationChecker::fromDocument(X509 *cert, X509 *issuer, const QDateTime &signedAt) {
    // An answer that holds decides, one that says revoked over one that says
    // good; one that does not hold is kept as the reason when nothing decides.
    std::optional<CertificateStatus> found;
    const auto consider = [&](std::optional<CertificateStatus> status, const QByteArray &der) {
        if (!status || (found && found->state == CertificateStatus::State::Revoked))
            return;
        status->fromDocument = true;
        status->answer = der;
        // A good status known only before the signature says nothing of the
        // time it was made: the certificate may have been revoked between.
        if (status->state == CertificateStatus::State::Good && signedAt.isValid() &&
            status->thisUpdate < signedAt.addSecs(-kLeewaySeconds)) {
            status->state = CertificateStatus::State::Unknown;
            status->problem = QStringLiteral("%1 の答え（%2）が署名の日時より前のもので、署名の時の状態を示しません")
                                  .arg(status->source, timeText(status->thisUpdate));
        }
        if (!found || (decided(*status) && (!decided(*found) || status->state == CertificateStatus::State::Revoked)))
            found = std::move(status);
    };
    for (const QByteArray &der : m_sources.ocspResponses) {
        const OcspResponse response = ocspResponseOf(der);
        const OcspBasic basic(response && OCSP_response_status(response.get()) == OCSP_RESPONSE_STATUS_SUCCESSFUL
                                  ? OCSP_response_get1_basic(response.get())
                                  : nullptr);
        if (basic)
            consider(ocspStatus(basic.get(), cert, issuer, m_extra, false), der);
    }
    for (const QByteArray &der : m_sources.crls)
        if (const Crl crl = crlOf(der))
            consider(crlStatus(crl.get(), cert, issuer, false), der);
    ERR_clear_error();
    return found;
}

} // namespace signing
