#include "revocation.h"

#include "certificates.h"
#include "openssldata.h"

#include "platform/httppost.h"

#include <QUrl>

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <functional>

namespace signing {

namespace {

using OcspResponse = std::unique_ptr<OCSP_RESPONSE, Deleter<OCSP_RESPONSE, OCSP_RESPONSE_free>>;
using OcspBasic = std::unique_ptr<OCSP_BASICRESP, Deleter<OCSP_BASICRESP, OCSP_BASICRESP_free>>;
using OcspRequest = std::unique_ptr<OCSP_REQUEST, Deleter<OCSP_REQUEST, OCSP_REQUEST_free>>;
using OcspId = std::unique_ptr<OCSP_CERTID, Deleter<OCSP_CERTID, OCSP_CERTID_free>>;
using Crl = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Clocks of responders and of this machine differ a little.
constexpr int kLeewaySeconds = 300;
constexpr qint64 kMaxOcspBytes = 1 << 20;
constexpr qint64 kMaxCrlBytes = 16 << 20;

template <typename T, typename O> QByteArray derOf(int (*encode)(T *, unsigned char **), O *object) {
    const int size = encode(object, nullptr);
    if (size <= 0)
        return {};
    QByteArray der(size, '\0');
    auto *at = reinterpret_cast<unsigned char *>(der.data());
    encode(object, &at);
    return der;
}

OcspResponse ocspResponseOf(const QByteArray &der) {
    const auto *at = reinterpret_cast<const unsigned char *>(der.constData());
    OcspResponse response(d2i_OCSP_RESPONSE(nullptr, &at, long(der.size())));
    ERR_clear_error();
    return response;
}

// A CRL in DER, or in PEM as some servers hand it out.
Crl crlOf(const QByteArray &bytes) {
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.constData());
    Crl crl(d2i_X509_CRL(nullptr, &at, long(bytes.size())));
    if (!crl) {
        Bio pem(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
        crl.reset(PEM_read_bio_X509_CRL(pem.get(), nullptr, nullptr, nullptr));
    }
    ERR_clear_error();
    return crl;
}

QString subjectOf(X509 *cert) { return nameText(X509_get_subject_name(cert)); }

QString timeText(const QDateTime &time) { return time.isValid() ? time.toString(Qt::ISODate) : QStringLiteral("日時不明"); }

// The key a certificate's status is known by: its issuer and serial number.
QByteArray statusKey(X509 *cert) {
    return derOf(i2d_X509_NAME, X509_get_issuer_name(cert)) + '/' + derOf(i2d_ASN1_INTEGER, X509_get0_serialNumber(cert));
}

bool isHttp(const QString &url) { return QUrl(url).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0; }

// Whether an answer's times make sense: made before now (a little leeway
// for clocks), its next update not before it, and, for an answer asked
// just now, not out of date.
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

// The entry of `basic` for `cert`, by whichever hash its certificate ID uses.
OCSP_SINGLERESP *entryFor(OCSP_BASICRESP *basic, X509 *cert, X509 *issuer) {
    for (int i = 0; i < OCSP_resp_count(basic); ++i) {
        OCSP_SINGLERESP *single = OCSP_resp_get0(basic, i);
        auto *id = const_cast<OCSP_CERTID *>(OCSP_SINGLERESP_get0_id(single));
        ASN1_OBJECT *hash = nullptr;
        if (!OCSP_id_get0_info(nullptr, &hash, nullptr, nullptr, id))
            continue;
        const EVP_MD *md = EVP_get_digestbyobj(hash);
        if (!md)
            continue;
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
    const Store store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), issuer);
    X509_VERIFY_PARAM *param = X509_STORE_get0_param(store.get());
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    if (producedAt.isValid())
        X509_VERIFY_PARAM_set_time(param, time_t(producedAt.toSecsSinceEpoch()));
    STACK_OF(X509) *certs = sk_X509_new_null();
    sk_X509_push(certs, issuer);
    for (int i = 0; i < sk_X509_num(others); ++i)
        sk_X509_push(certs, sk_X509_value(others, i));
    const bool holds = OCSP_basic_verify(basic, certs, store.get(), 0) == 1;
    sk_X509_free(certs);
    ERR_clear_error();
    return holds;
}

// What an OCSP answer says of `cert`; nothing when it has no entry for it.
std::optional<CertificateStatus> ocspStatus(OCSP_BASICRESP *basic, X509 *cert, X509 *issuer, STACK_OF(X509) * others,
                                            bool current) {
    OCSP_SINGLERESP *single = entryFor(basic, cert, issuer);
    if (!single)
        return std::nullopt;
    CertificateStatus status;
    status.source = QStringLiteral("OCSP");
    status.answeredAt = timeOf(OCSP_resp_get0_produced_at(basic));
    X509 *signer = nullptr;
    if (OCSP_resp_get0_signer(basic, &signer, others) == 1 && signer)
        status.responder = subjectOf(signer);
    ERR_clear_error();
    if (!signedForIssuer(basic, issuer, others, status.answeredAt)) {
        status.problem = QStringLiteral("OCSP の答えの署名が発行者のもの（または発行者が認めた応答者のもの）ではありません");
        return status;
    }
    int reason = -1;
    ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    const int state = OCSP_single_get0_status(single, &reason, &revokedAt, &thisUpdate, &nextUpdate);
    status.thisUpdate = timeOf(thisUpdate);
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
        status.problem = QStringLiteral("OCSP の応答者がこの証明書を知りません（unknown）");
    }
    return status;
}

// What a CRL says of `cert`; nothing when it is not its issuer's (or is a delta CRL).
std::optional<CertificateStatus> crlStatus(X509_CRL *crl, X509 *cert, X509 *issuer, bool current) {
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0 ||
        X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) >= 0)
        return std::nullopt;
    CertificateStatus status;
    status.source = QStringLiteral("CRL");
    status.responder = nameText(X509_CRL_get_issuer(crl));
    status.answeredAt = timeOf(X509_CRL_get0_lastUpdate(crl));
    status.thisUpdate = status.answeredAt;
    EVP_PKEY *key = X509_get0_pubkey(issuer);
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
    if (X509_CRL_get0_by_cert(crl, &entry, cert) == 1 && entry) {
        status.state = CertificateStatus::State::Revoked;
        status.revokedAt = timeOf(X509_REVOKED_get0_revocationDate(entry));
        auto *code = static_cast<ASN1_ENUMERATED *>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr));
        status.reason = revocationReasonText(code ? int(ASN1_ENUMERATED_get(code)) : -1);
        ASN1_ENUMERATED_free(code);
    } else {
        status.state = CertificateStatus::State::Good;
    }
    ERR_clear_error();
    return status;
}

QStringList ocspUrlsOf(X509 *cert) {
    QStringList urls;
    STACK_OF(OPENSSL_STRING) *given = X509_get1_ocsp(cert);
    for (int i = 0; i < sk_OPENSSL_STRING_num(given); ++i)
        urls << QString::fromLatin1(sk_OPENSSL_STRING_value(given, i));
    X509_email_free(given);
    return urls;
}

QStringList crlUrlsOf(X509 *cert) {
    QStringList urls;
    auto *points = static_cast<STACK_OF(DIST_POINT) *>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT *point = sk_DIST_POINT_value(points, i);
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

bool decided(const CertificateStatus &status) {
    return status.state == CertificateStatus::State::Good || status.state == CertificateStatus::State::Revoked;
}

} // namespace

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

RevocationChecker::RevocationChecker(RevocationSources sources) : m_sources(std::move(sources)), m_extra(sk_X509_new_null()) {
    for (const QByteArray &der : m_sources.certificates) {
        const auto *at = reinterpret_cast<const unsigned char *>(der.constData());
        if (X509 *cert = d2i_X509(nullptr, &at, long(der.size())))
            sk_X509_push(m_extra, cert);
    }
    ERR_clear_error();
}

RevocationChecker::~RevocationChecker() { sk_X509_pop_free(m_extra, X509_free); }

int RevocationChecker::leftMs() {
    if (!m_deadline)
        m_deadline.emplace(std::max(1, m_sources.timeoutMs));
    return int(std::max<qint64>(m_deadline->remainingTime(), 0));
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

std::optional<QByteArray> RevocationChecker::fetch(const QString &url, const Request &request, qint64 maxBytes,
                                                   const QStringList &types, QStringList &problems) {
    if (!isHttp(url)) {
        problems << QStringLiteral("%1 は http ではないので問い合わせません").arg(url);
        return std::nullopt;
    }
    const int left = leftMs();
    if (left <= 0) {
        problems << QStringLiteral("%1 秒以内に失効情報が揃いません").arg((m_sources.timeoutMs + 999) / 1000);
        return std::nullopt;
    }
    platform::HttpLimits limits;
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

std::optional<CertificateStatus> RevocationChecker::askOcsp(X509 *cert, X509 *issuer, const QString &url,
                                                            QStringList &problems) {
    const OcspRequest request(OCSP_REQUEST_new());
    OCSP_CERTID *id = OCSP_cert_to_id(EVP_sha1(), cert, issuer);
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
    if (const int said = OCSP_response_status(response.get()); said != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        problems << QStringLiteral("%1: OCSP の応答者が答えを断りました（%2）")
                        .arg(url, QString::fromLatin1(OCSP_response_status_str(said)));
        return std::nullopt;
    }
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
    status->answer = *der;
    return status;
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
    status->answer = fetched->second;
    return status;
}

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

CertificateStatus RevocationChecker::statusOf(X509 *cert, X509 *issuer, const QDateTime &signedAt, bool mayAsk) {
    const QByteArray key = statusKey(cert) + '/' + QByteArray::number(signedAt.isValid() ? signedAt.toSecsSinceEpoch() : 0);
    if (const auto known = m_known.find(key); known != m_known.end())
        return known->second;
    CertificateStatus status;
    const std::optional<CertificateStatus> documents = fromDocument(cert, issuer, signedAt);
    const QString documentsProblem =
        documents ? QStringLiteral("文書の失効情報が使えません: %1").arg(documents->problem) : QString();
    if (documents && decided(*documents)) {
        status = *documents;
    } else if (m_sources.online && mayAsk) {
        // Asked once a certificate, whatever the signature's time: the answer is of now.
        const QByteArray certificate = statusKey(cert);
        auto asked = m_askedOnline.find(certificate);
        if (asked == m_askedOnline.end())
            asked = m_askedOnline.emplace(certificate, online(cert, issuer)).first;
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

std::vector<CertificateStatus> RevocationChecker::chainStatus(X509 *cert, STACK_OF(X509) * others, X509_STORE *trusted,
                                                              const QDateTime &when, bool timeStampAuthority) {
    std::vector<CertificateStatus> statuses;
    if (!cert)
        return statuses;
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    for (STACK_OF(X509) * from : {others, m_extra})
        for (int i = 0; i < sk_X509_num(from); ++i)
            sk_X509_push(untrusted, sk_X509_value(from, i));
    const StoreContext context(X509_STORE_CTX_new());
    bool isTrusted = false;
    Certs chain;
    if (context && X509_STORE_CTX_init(context.get(), trusted, cert, untrusted) == 1) {
        if (when.isValid())
            X509_STORE_CTX_set_time(context.get(), 0, time_t(when.toSecsSinceEpoch()));
        isTrusted = X509_verify_cert(context.get()) == 1;
        chain.reset(X509_STORE_CTX_get1_chain(context.get()));
    }
    sk_X509_free(untrusted);
    ERR_clear_error();
    if (!chain || sk_X509_num(chain.get()) < 1) {
        chain.reset(sk_X509_new_null());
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
    for (int i = 0; i + 1 < count; ++i) {
        X509 *one = sk_X509_value(chain.get(), i);
        CertificateStatus status = statusOf(one, sk_X509_value(chain.get(), i + 1), when, isTrusted);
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

std::vector<QByteArray> certificatesOfPem(const QByteArray &pem) {
    std::vector<QByteArray> ders;
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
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
    for (const auto &[key, status] : m_known)
        if (decided(status) && status.source == QLatin1String("OCSP") &&
            std::find(used.begin(), used.end(), status.answer) == used.end())
            used.push_back(status.answer);
    return used;
}

std::vector<QByteArray> RevocationChecker::usedCrls() const {
    std::vector<QByteArray> used;
    for (const auto &[key, status] : m_known)
        if (decided(status) && status.source == QLatin1String("CRL") &&
            std::find(used.begin(), used.end(), status.answer) == used.end())
            used.push_back(status.answer);
    return used;
}

RevocationSummary summarize(const std::vector<CertificateStatus> &statuses, const QDateTime &signedAt) {
    using State = CertificateStatus::State;
    RevocationSummary summary;
    if (statuses.empty()) {
        summary.detail = QStringLiteral("署名者の証明書がありません");
        return summary;
    }
    const CertificateStatus *before = nullptr, *after = nullptr, *unknown = nullptr;
    for (const CertificateStatus &status : statuses) {
        const bool revoked = status.state == State::Revoked;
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
        summary.state = RevocationSummary::State::Anchor;
    } else if (const auto unpublished = std::find_if(statuses.begin(), statuses.end(),
                                                     [](const CertificateStatus &s) { return s.state == State::Unpublished; });
               unpublished != statuses.end()) {
        summary.state = RevocationSummary::State::Unpublished;
        summary.detail = whose(*unpublished);
    } else {
        const CertificateStatus &signer = statuses.front();
        summary.state = RevocationSummary::State::Good;
        summary.detail = QStringLiteral("%1, %2・%3%4")
                             .arg(signer.source, timeText(signer.answeredAt), signer.responder,
                                  signer.fromDocument ? QStringLiteral("、文書の検証情報から") : QString());
    }
    return summary;
}

} // namespace signing
