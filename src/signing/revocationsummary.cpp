/*
 * Reduces the statuses of a signature's chains to one state and a line of text, with the most
 * serious finding winning. It relies on the order chainStatus gives: the first status is the
 * signer's own, and the wording leaves out its name. Two independent helpers put CRL reason codes
 * into words and split PEM text into DER certificates.
 */
#include "revocationdata.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>

// What a chain's statuses come to, in words.
namespace signing {

// Code 0 is a reason stated as unspecified and has its own wording. Numbers without a case, such
// as 7 or a negative one, get the default text.
QString revocationReasonText(int reason) {
    switch (reason) {
    case 0: return QStringLiteral("理由の指定なし");
    case 1: return QStringLiteral("鍵の危殆化");
    case 2: return QStringLiteral("認証局の危殆化");
    case 3: return QStringLiteral("所属の変更");
    case 4: return QStringLiteral("新しい証明書への置き換え");
    case 5: return QStringLiteral("業務の終了");
    case 6: return QStringLiteral("一時停止");
    case 8: return QStringLiteral("失効リストからの削除");
    case 9: return QStringLiteral("権限の取り消し");
    case 10: return QStringLiteral("属性認証局の危殆化");
    default: return QStringLiteral("理由なし");
    }
}

std::vector<QByteArray> certificatesOfPem(const QByteArray &pem) {
    std::vector<QByteArray> ders;
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    // Ends at the first null, whether the text is used up or a block cannot be read. Either leaves
    // an error in OpenSSL's queue, which is cleared after the loop.
    while (X509 *cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr) {
        unsigned char *der = nullptr;
        const int length = i2d_X509(cert, &der);
        if (length > 0)
            ders.emplace_back(reinterpret_cast<const char *>(der), length);
        OPENSSL_free(der);
        X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();
    return ders;
}

RevocationSummary summarize(const std::vector<CertificateStatus> &statuses, const QDateTime &signedAt) {
    using State = CertificateStatus::State;
    RevocationSummary summary;
    // Keeps the default state Unknown, so a missing certificate is never reported as good.
    if (statuses.empty()) {
        summary.detail = QStringLiteral("署名者の証明書がありません");
        return summary;
    }
    // These point into `statuses` and keep the first of each kind, so the certificate nearest the
    // signer is the one described.
    const CertificateStatus *before = nullptr, *after = nullptr, *unknown = nullptr;
    for (const CertificateStatus &status : statuses) {
        const bool revoked = status.state == State::Revoked;
        // A missing time on either side counts as revoked before signing, the stricter reading.
        // Equal times do too: revoked at 10:00 and signed at 10:00 is before, signed at 09:59 is
        // after.
        const bool earlier = !status.revokedAt.isValid() || !signedAt.isValid() || status.revokedAt <= signedAt;
        if (revoked && earlier && !before)
            before = &status;
        else if (revoked && !earlier && !after)
            after = &status;
        else if (status.state == State::Unknown && !unknown)
            unknown = &status;
    }
    // The signer's own certificate needs no name; others are named.
    const auto whose = [&](const CertificateStatus &status) {
        // Recognised by address, so callers must pass an element of `statuses` itself; a copy of
        // the first one would be named.
        if (&status == &statuses.front())
            return QString();
        return QStringLiteral("%1 の証明書%2")
            .arg(status.subject, status.timeStampAuthority ? QStringLiteral("（時刻認証局）") : QString());
    };
    const auto revoked = [&](const CertificateStatus &status, const QString &more) {
        QString text = QStringLiteral("%1・%2%3").arg(timeText(status.revokedAt), status.reason, more);
        if (const QString who = whose(status); !who.isEmpty())
            text += QStringLiteral("、") + who;
        return text;
    };
    // The order of these branches is the order of severity. An unknown status outranks a later
    // revocation, because the unchecked certificate might have been revoked before signing.
    if (before) {
        summary.state = RevocationSummary::State::RevokedBefore;
        summary.detail = revoked(*before, {});
    } else if (unknown) {
        summary.state = RevocationSummary::State::Unknown;
        const QString who = whose(*unknown);
        summary.detail = who.isEmpty() ? unknown->problem : QStringLiteral("%1: %2").arg(who, unknown->problem);
    } else if (after) {
        summary.state = RevocationSummary::State::RevokedAfter;
        summary.detail = revoked(*after, QStringLiteral("、署名の後"));
    } else if (statuses.front().state == State::Anchor) {
        // Only the signer's entry counts here. A time-stamp authority that is itself an anchor
        // leaves a good signer Good.
        summary.state = RevocationSummary::State::Anchor;
    } else if (const auto unpublished = std::find_if(statuses.begin(), statuses.end(),
                                                     [](const CertificateStatus &s) { return s.state == State::Unpublished; });
               unpublished != statuses.end()) {
        summary.state = RevocationSummary::State::Unpublished;
        // Empty when the certificate is the signer's own.
        summary.detail = whose(*unpublished);
    } else {
        const CertificateStatus &signer = statuses.front();
        summary.state = RevocationSummary::State::Good;
        // Describes the signer's answer alone, though every status was weighed above. The
        // multi-argument arg() replaces all places in one pass, so a responder's name containing
        // "%1" is left as it is.
        summary.detail = QStringLiteral("%1, %2・%3%4")
                             .arg(signer.source, timeText(signer.answeredAt), signer.responder,
                                  signer.fromDocument ? QStringLiteral("、文書の検証情報から") : QString());
    }
    return summary;
}

} // namespace signing
