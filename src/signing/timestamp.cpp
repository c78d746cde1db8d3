#include "signing/timestamp.h"

#include "certificates.h"
#include "timestamptoken.h"
#include "truststore.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <algorithm>

// Time stamps (RFC 3161): a token asked for a signature, and a token's own checks.
namespace signing {

namespace {

using TsReq = std::unique_ptr<TS_REQ, Deleter<TS_REQ, TS_REQ_free>>;
using TsResp = std::unique_ptr<TS_RESP, Deleter<TS_RESP, TS_RESP_free>>;
using TsInfo = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>>;

// SHA-256 of the first signer's signature value: what a time stamp covers.
QByteArray signatureDigest(CMS_ContentInfo *cms) {
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
    if (!signers || sk_CMS_SignerInfo_num(signers) < 1)
        return {};
    ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(signers, 0));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(ASN1_STRING_get0_data(value), size_t(ASN1_STRING_length(value)), digest, &size, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char *>(digest), int(size));
}

// The time-stamp token the signer carries at its unsigned attribute `at`.
Pkcs7 tokenAt(CMS_SignerInfo *si, int at) {
    ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
    if (!value || value->type != V_ASN1_SEQUENCE)
        return nullptr;
    const unsigned char *der = value->value.sequence->data;
    return Pkcs7(d2i_PKCS7(nullptr, &der, value->value.sequence->length));
}

} // namespace

STACK_OF(X509) *certificatesOf(PKCS7 *token) {
    return PKCS7_type_is_signed(token) && token->d.sign ? token->d.sign->cert : nullptr;
}

X509 *authorityOf(PKCS7 *token) {
    if (!PKCS7_type_is_signed(token))
        return nullptr;
    STACK_OF(X509) *signers = PKCS7_get0_signers(token, nullptr, 0);
    X509 *authority = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    ERR_clear_error();
    return authority;
}

namespace {

// Why a time-stamp token does not hold by itself, empty when it does: its
// signature with the certificate it carries (and that certificate the one
// its ESS attribute names), that certificate made for time stamping
// (extended key usage timeStamping, as RFC 3161 has it), and its imprint the
// digest of `value`, by the token's own hash function. Whether its
// authority is to be trusted is the chain's question, asked apart: here the
// token's own certificates stand as trusted, at any time.
QString tokenProblem(PKCS7 *token, const ASN1_OCTET_STRING *value) {
    X509 *authority = authorityOf(token);
    if (!authority)
        return QStringLiteral("時刻認証に時刻認証局の証明書がありません");
    X509_STORE *own = X509_STORE_new();
    STACK_OF(X509) *carried = certificatesOf(token);
    for (int i = 0; i < sk_X509_num(carried); ++i)
        X509_STORE_add_cert(own, sk_X509_value(carried, i));
    X509_VERIFY_PARAM_set_flags(X509_STORE_get0_param(own), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
    TS_VERIFY_CTX *context = TS_VERIFY_CTX_new();
    TS_VERIFY_CTX_set_flags(context, TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    TS_VERIFY_CTX_set_store(context, own); // the context frees what it is given
    TS_VERIFY_CTX_set_data(context, BIO_new_mem_buf(ASN1_STRING_get0_data(value), ASN1_STRING_length(value)));
    ERR_clear_error();
    const bool holds = TS_RESP_verify_token(context, token) == 1;
    const unsigned long error = ERR_peek_last_error();
    TS_VERIFY_CTX_free(context);
    ERR_clear_error();
    if (holds)
        return {};
    if (ERR_GET_LIB(error) == ERR_LIB_TS && ERR_GET_REASON(error) == TS_R_MESSAGE_IMPRINT_MISMATCH)
        return QStringLiteral("時刻認証が署名の値のものではありません");
    if (X509_check_purpose(authority, X509_PURPOSE_TIMESTAMP_SIGN, 0) != 1)
        return QStringLiteral("時刻認証局の証明書が時刻認証用ではありません");
    return QStringLiteral("時刻認証の署名が壊れています");
}

// How much earlier than the signature's claimed time a token's time may
// be: the token's accuracy, and a second at least, as the token's time and
// the claimed one are both given in whole seconds (authorities round theirs).
qint64 leewayMs(TS_TST_INFO *info) {
    qint64 accuracy = 0;
    if (const TS_ACCURACY *given = TS_TST_INFO_get_accuracy(info)) {
        const auto part = [](const ASN1_INTEGER *value) { return value ? qint64(ASN1_INTEGER_get(value)) : 0; };
        accuracy = part(TS_ACCURACY_get_seconds(given)) * 1000 + part(TS_ACCURACY_get_millis(given)) +
                   (part(TS_ACCURACY_get_micros(given)) + 999) / 1000;
    }
    return std::max<qint64>(accuracy, 1000);
}

// Whether the authority's certificate leads to one `store` trusts, as of
// the token's time (an authority's certificate may expire after it
// stamped); why not, when it does not.
bool authorityTrusted(X509 *authority, PKCS7 *token, X509_STORE *store, const QDateTime &when, QString &why) {
    X509_STORE_CTX *context = X509_STORE_CTX_new();
    bool trusted = context && X509_STORE_CTX_init(context, store, authority, certificatesOf(token)) == 1;
    if (trusted) {
        X509_STORE_CTX_set_time(context, 0, time_t(when.toSecsSinceEpoch()));
        trusted = X509_verify_cert(context) == 1;
        if (!trusted)
            why = QString::fromLatin1(X509_verify_cert_error_string(X509_STORE_CTX_get_error(context)));
    }
    X509_STORE_CTX_free(context);
    ERR_clear_error();
    return trusted;
}

} // namespace

void checkTimeStamp(CMS_SignerInfo *si, X509_STORE *store, const QDateTime &claimed, Checked &result, Pkcs7 &token,
                    QDateTime &tokenTime) {
    const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    if (at < 0)
        return;
    result.hasTimeStamp = true;
    token = tokenAt(si, at);
    const TsInfo info(token ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
    const QDateTime when = info ? timeOf(TS_TST_INFO_get_time(info.get())) : QDateTime();
    tokenTime = when;
    ERR_clear_error();
    if (!when.isValid()) {
        result.timeStampProblem = QStringLiteral("時刻認証を読めません");
        return;
    }
    X509 *authority = authorityOf(token.get());
    result.timeStampAuthority = subjectOf(authority);
    QString problem = tokenProblem(token.get(), CMS_SignerInfo_get0_signature(si));
    if (problem.isEmpty() && claimed.isValid() && when < claimed.addMSecs(-leewayMs(info.get())))
        problem = QStringLiteral("時刻認証の時刻（%1）が署名の日時より前です").arg(when.toString(Qt::ISODate));
    QString distrust;
    result.timeStampHolds = problem.isEmpty();
    result.timeStampTrusted = authority && authorityTrusted(authority, token.get(), store, when, distrust);
    if (!result.timeStampHolds)
        result.timeStampProblem = problem;
    else if (!result.timeStampTrusted)
        result.timeStampProblem = QStringLiteral("時刻認証局の証明書を信頼できません: %1").arg(distrust);
    else
        result.timeStamp = when;
}

QByteArray withTimeStamp(const QByteArray &der, const std::function<QByteArray(const QByteArray &query)> &ask,
                         const QByteArray &trustedPem) {
    const unsigned char *at = reinterpret_cast<const unsigned char *>(der.constData());
    Cms cms(d2i_CMS_ContentInfo(nullptr, &at, long(der.size())));
    const QByteArray digest = cms ? signatureDigest(cms.get()) : QByteArray();
    if (digest.isEmpty())
        throw SigningProblem(QStringLiteral("署名に時刻認証を付けられません"));
    // The query: the digest, a nonce, and the authority's certificate asked for.
    TsReq request(TS_REQ_new());
    TS_MSG_IMPRINT *imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR *algorithm = X509_ALGOR_new();
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    TS_MSG_IMPRINT_set_algo(imprint, algorithm);
    TS_MSG_IMPRINT_set_msg(imprint, reinterpret_cast<unsigned char *>(const_cast<char *>(digest.constData())), int(digest.size()));
    TS_REQ_set_version(request.get(), 1);
    TS_REQ_set_msg_imprint(request.get(), imprint);
    X509_ALGOR_free(algorithm);
    TS_MSG_IMPRINT_free(imprint);
    unsigned char nonceBytes[8];
    RAND_bytes(nonceBytes, sizeof nonceBytes);
    ASN1_INTEGER *nonce = ASN1_INTEGER_new();
    BIGNUM *n = BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr);
    BN_to_ASN1_INTEGER(n, nonce);
    BN_free(n);
    TS_REQ_set_nonce(request.get(), nonce);
    ASN1_INTEGER_free(nonce);
    TS_REQ_set_cert_req(request.get(), 1);
    QByteArray query(i2d_TS_REQ(request.get(), nullptr), '\0');
    auto *out = reinterpret_cast<unsigned char *>(query.data());
    i2d_TS_REQ(request.get(), &out);

    const QByteArray answer = ask(query);
    const unsigned char *in = reinterpret_cast<const unsigned char *>(answer.constData());
    TsResp response(d2i_TS_RESP(nullptr, &in, long(answer.size())));
    if (!response)
        throw SigningProblem(SigningProblem::Why::AuthorityFailed, QStringLiteral("時刻認証局の答えを読めません"));
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get())));
    if (status != 0 && status != 1) // granted, or granted with changes
        throw SigningProblem(SigningProblem::Why::AuthorityFailed, QStringLiteral("時刻認証局が時刻認証を断りました（状態 %1）").arg(status));
    // The token must be for this query: its imprint and its nonce.
    TS_VERIFY_CTX *check = TS_REQ_to_TS_VERIFY_CTX(request.get(), nullptr);
    TS_VERIFY_CTX_set_flags(check, TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
    const bool matches = TS_RESP_verify_response(check, response.get()) == 1;
    TS_VERIFY_CTX_free(check);
    if (!matches)
        throw SigningProblem(SigningProblem::Why::AuthorityFailed, QStringLiteral("時刻認証局の答えがこの署名のものではありません: %1").arg(openSslReason()));
    PKCS7 *token = TS_RESP_get_token(response.get());
    CMS_SignerInfo *si = firstSigner(cms.get());
    // Nothing goes into the file that was not checked: the token by itself.
    const QString problem = tokenProblem(token, CMS_SignerInfo_get0_signature(si));
    if (!problem.isEmpty())
        throw SigningProblem(SigningProblem::Why::AuthorityFailed, QStringLiteral("時刻認証局の答えを使えません: %1").arg(problem));
    // ...and its authority trusted now: a token the verifier would not
    // trust is not worth the time stamp it claims (nor an authority whose
    // certificate has expired, whatever time its token says).
    QString distrust;
    if (!authorityTrusted(authorityOf(token), token, trustedStore(trustedPem).get(), QDateTime::currentDateTimeUtc(), distrust))
        throw SigningProblem(
            SigningProblem::Why::Untrusted, QStringLiteral("時刻認証局の証明書を信頼できません: %1（%2）").arg(distrust, subjectOf(authorityOf(token))));
    QByteArray tokenDer(i2d_PKCS7(token, nullptr), '\0');
    auto *tokenOut = reinterpret_cast<unsigned char *>(tokenDer.data());
    i2d_PKCS7(token, &tokenOut);
    if (!CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, tokenDer.constData(),
                                       int(tokenDer.size())))
        throw SigningProblem(QStringLiteral("署名に時刻認証を付けられません: %1").arg(openSslReason()));
    return derOf(cms.get());
}

} // namespace signing
