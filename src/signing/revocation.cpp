/*
 * Turns certificates into revocation statuses, walking from a chain down to single answers.
 * chainStatus has OpenSSL build the chain, then passes each certificate with its issuer to
 * statusOf, which tries its cache, then the document's answers, then the network. Online questions
 * go to OCSP responders before CRL distribution points, and they draw on one deadline for the
 * whole checker. The cached statuses also feed usedOcspResponses and usedCrls, so those two give
 * back only what earlier status calls have decided.
 */
#include "revocationdata.h"

#include "platform/httppost.h"

#include <QUrl>

#include <openssl/err.h>

#include <algorithm>
#include <functional>

// The checker: a certificate's status from the document's answers or online, each asked once.
namespace signing {

namespace {

using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// The key a certificate's status is known by: its issuer and serial number.
QByteArray statusKey(X509 *cert) {
    // The issuer is part of the key because a serial number is unique only within one issuer.
    return derOf(i2d_X509_NAME, X509_get_issuer_name(cert)) + '/' + derOf(i2d_ASN1_INTEGER, X509_get0_serialNumber(cert));
}

// The whole scheme is compared, so https does not match and fetch turns it away.
bool isHttp(const QString &url) { return QUrl(url).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0; }

} // namespace

RevocationChecker::RevocationChecker(RevocationSources sources) : m_sources(std::move(sources)), m_extra(sk_X509_new_null()) {
    // Certificates that do not parse are left out. The stack takes over the reference d2i_X509
    // returns, and the destructor gives it back.
    for (const QByteArray &der : m_sources.certificates) {
        const auto *at = reinterpret_cast<const unsigned char *>(der.constData());
        if (X509 *cert = d2i_X509(nullptr, &at, long(der.size())))
            sk_X509_push(m_extra, cert);
    }
    ERR_clear_error();
}

// The stack handed out by extraCertificates() is borrowed and ends here, so callers must not keep
// it longer than the checker.
RevocationChecker::~RevocationChecker() { sk_X509_pop_free(m_extra, X509_free); }

// The first call starts the clock and later calls only read it: with 10000 ms, a first question
// that takes 7000 leaves 3000 for the next. The minimum of 1 matters because QDeadlineTimer takes
// -1 as a deadline that never comes.
int RevocationChecker::leftMs() {
    if (!m_deadline)
        m_deadline.emplace(std::max(1, m_sources.timeoutMs));
    return int(std::max<qint64>(m_deadline->remainingTime(), 0));
}

std::optional<QByteArray> RevocationChecker::fetch(const QString &url, const Request &request, qint64 maxBytes,
                                                   const QStringList &types, QStringList &problems) {
    if (!isHttp(url)) {
        problems << QStringLiteral("%1 は http ではないので問い合わせません").arg(url);
        return std::nullopt;
    }
    const int left = leftMs();
    if (left <= 0) {
        // Rounded up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and a limit under a second
        // is not reported as 0.
        problems << QStringLiteral("%1 秒以内に失効情報が揃いません").arg((m_sources.timeoutMs + 999) / 1000);
        return std::nullopt;
    }
    platform::HttpLimits limits;
    // Only what remains of the shared time, so that several slow servers together cannot exceed
    // the limit.
    limits.deadlineMs = left;
    limits.maxAnswerBytes = maxBytes;
    limits.answerTypes = types;
    try {
        return request(limits);
    } catch (const platform::HttpFailure &failure) {
        problems << QStringLiteral("%1: %2").arg(url, failure.message());
    }
    return std::nullopt;
}

// Returns at the first answer that decides. Otherwise the status stays Unknown, its default, and
// its problem joins the reasons gathered along the way.
CertificateStatus RevocationChecker::online(X509 *cert, X509 *issuer) {
    const QStringList ocsp = ocspUrlsOf(cert), crls = crlUrlsOf(cert);
    QStringList problems;
    if (ocsp.isEmpty() && crls.isEmpty())
        problems << QStringLiteral("証明書に失効情報の在りか（OCSP・CRL）がありません");
    for (const bool byOcsp : {true, false})
        for (const QString &url : byOcsp ? ocsp : crls) {
            std::optional<CertificateStatus> status =
                byOcsp ? askOcsp(cert, issuer, url, problems) : askCrl(cert, issuer, url, problems);
            if (!status)
                continue;
            if (decided(*status))
                return *status;
            problems << QStringLiteral("%1: %2").arg(url, status->problem);
        }
    CertificateStatus failed;
    failed.problem = problems.join(QStringLiteral("、"));
    return failed;
}

// The signing time is in the key because the document's answers are judged against it; an invalid
// time counts as 0. One certificate in signatures of two different times gets two entries in
// m_known but is asked online once.
CertificateStatus RevocationChecker::statusOf(X509 *cert, X509 *issuer, const QDateTime &signedAt, bool mayAsk) {
    const QByteArray key = statusKey(cert) + '/' + QByteArray::number(signedAt.isValid() ? signedAt.toSecsSinceEpoch() : 0);
    if (const auto known = m_known.find(key); known != m_known.end())
        return known->second;
    CertificateStatus status;
    const std::optional<CertificateStatus> documents = fromDocument(cert, issuer, signedAt);
    const QString documentsProblem =
        documents ? QStringLiteral("文書の失効情報が使えません: %1").arg(documents->problem) : QString();
    // A document's answer that decides, good or revoked, ends the search here, so nothing goes
    // over the network for it.
    if (documents && decided(*documents)) {
        status = *documents;
    } else if (m_sources.online && mayAsk) {
        // Asked once a certificate, whatever the signature's time: the answer is of now.
        const QByteArray certificate = statusKey(cert);
        auto asked = m_askedOnline.find(certificate);
        if (asked == m_askedOnline.end())
            asked = m_askedOnline.emplace(certificate, online(cert, issuer)).first;
        // A copy: the document's problem is put before the text here only, and m_askedOnline keeps
        // the plain online result for other signing times.
        status = asked->second;
        if (!decided(status) && documents)
            status.problem = documentsProblem + QStringLiteral("、") + status.problem;
    } else if (documents) {
        status = *documents;
        status.problem = documentsProblem;
    } else if (m_sources.online) {
        status.problem = QStringLiteral("信頼できない証明書の示す先には問い合わせません");
    } else {
        status.problem = QStringLiteral("ネットワークを使わないので確かめていません（文書に失効情報がありません）");
    }
    status.subject = subjectOf(cert);
    m_known.emplace(key, status);
    return status;
}

// The entries run from `cert` upwards, so its own status comes first, which summarize relies on. A
// null `cert` gives an empty list.
std::vector<CertificateStatus> RevocationChecker::chainStatus(X509 *cert, STACK_OF(X509) * others, X509_STORE *trusted,
                                                              const QDateTime &when, bool timeStampAuthority) {
    std::vector<CertificateStatus> statuses;
    if (!cert)
        return statuses;
    // This stack only borrows its certificates: nothing is up-referenced on push, so it is
    // released with sk_X509_free and not with sk_X509_pop_free. A null `others` counts as -1 and
    // adds nothing.
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    for (STACK_OF(X509) * from : {others, m_extra})
        for (int i = 0; i < sk_X509_num(from); ++i)
            sk_X509_push(untrusted, sk_X509_value(from, i));
    const StoreContext context(X509_STORE_CTX_new());
    bool isTrusted = false;
    Certs chain;
    if (context && X509_STORE_CTX_init(context.get(), trusted, cert, untrusted) == 1) {
        // Without a valid time OpenSSL verifies against the current time.
        if (when.isValid())
            X509_STORE_CTX_set_time(context.get(), 0, time_t(when.toSecsSinceEpoch()));
        isTrusted = X509_verify_cert(context.get()) == 1;
        // Taken even when verification fails, so that the part of the chain that was found can
        // still be checked. get1 adds references, which keeps the certificates alive after the
        // context is gone.
        chain.reset(X509_STORE_CTX_get1_chain(context.get()));
    }
    sk_X509_free(untrusted);
    ERR_clear_error();
    if (!chain || sk_X509_num(chain.get()) < 1) {
        chain.reset(sk_X509_new_null());
        // The chain releases a reference to each of its certificates, so the caller's certificate
        // needs one more before it goes in.
        X509_up_ref(cert);
        sk_X509_push(chain.get(), cert);
    }
    const int count = sk_X509_num(chain.get());
    const auto add = [&](CertificateStatus status) {
        status.timeStampAuthority = timeStampAuthority;
        statuses.push_back(std::move(status));
    };
    if (isTrusted && count == 1) {
        CertificateStatus anchor;
        anchor.state = CertificateStatus::State::Anchor;
        anchor.subject = subjectOf(cert);
        add(anchor);
        return statuses;
    }
    const bool userAnchor = isTrusted && isUserTrusted(sk_X509_value(chain.get(), count - 1));
    // Each certificate is paired with the next one up as its issuer. For signer, intermediate and
    // root, count is 3: the signer is checked against the intermediate and the intermediate
    // against the root, and the root gets no entry.
    for (int i = 0; i + 1 < count; ++i) {
        X509 *one = sk_X509_value(chain.get(), i);
        CertificateStatus status = statusOf(one, sk_X509_value(chain.get(), i + 1), when, isTrusted);
        // A certificate that names somewhere to ask stays Unknown when no answer came. The change
        // is made to this copy, not to the status cached in m_known.
        if (status.state == CertificateStatus::State::Unknown && userAnchor && ocspUrlsOf(one).isEmpty() &&
            crlUrlsOf(one).isEmpty())
            status.state = CertificateStatus::State::Unpublished;
        add(std::move(status));
    }
    if (!isTrusted) {
        // The chain's end is no trusted certificate: a root nobody trusts is
        // not asked after (its distrust is said already), but a certificate
        // whose issuer is missing, or a signer's own self-signed one, is not known.
        X509 *top = sk_X509_value(chain.get(), count - 1);
        // By names and key identifiers: a signer's own certificate may not sign certificates.
        const bool selfIssued = X509_self_signed(top, 0) == 1;
        ERR_clear_error();
        // A signer and an intermediate without its root get an extra entry for the missing issuer.
        // A signer under an untrusted self-signed root gets none for the root, while a self-signed
        // certificate alone gets one.
        if (!selfIssued || count == 1) {
            CertificateStatus unknown;
            unknown.subject = subjectOf(top);
            unknown.problem = selfIssued ? QStringLiteral("自己署名の証明書で、失効を確かめる先がありません")
                                         : QStringLiteral("発行者の証明書が見つかりません");
            add(unknown);
        }
    }
    return statuses;
}

// Compares the whole DER encoding byte for byte, so another certificate with the same name or key
// does not match. i2d_X509 allocates the buffer, which must go back through OPENSSL_free.
bool RevocationChecker::isUserTrusted(X509 *cert) const {
    unsigned char *der = nullptr;
    const int length = i2d_X509(cert, &der);
    if (length <= 0)
        return false;
    const QByteArray bytes(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return std::find(m_sources.userTrusted.begin(), m_sources.userTrusted.end(), bytes) != m_sources.userTrusted.end();
}

std::vector<QByteArray> RevocationChecker::usedOcspResponses() const {
    std::vector<QByteArray> used;
    // The same answer can stand behind several entries, such as one certificate at two signing
    // times, hence the search before adding. The result follows the map's key order, not the order
    // of asking.
    for (const auto &[key, status] : m_known)
        if (decided(status) && status.source == QLatin1String("OCSP") &&
            std::find(used.begin(), used.end(), status.answer) == used.end())
            used.push_back(status.answer);
    return used;
}

std::vector<QByteArray> RevocationChecker::usedCrls() const {
    std::vector<QByteArray> used;
    // One CRL can decide many certificates of an issuer: two statuses resting on the same bytes
    // give one element.
    for (const auto &[key, status] : m_known)
        if (decided(status) && status.source == QLatin1String("CRL") &&
            std::find(used.begin(), used.end(), status.answer) == used.end())
            used.push_back(status.answer);
    return used;
}

} // namespace signing
