#include "signing.h"

#include "certificates.h"
#include "openssldata.h"

#include "platform/certstore.h"
#include "platform/trustedroots.h"

#ifdef SEALDAY_PKCS11
#include "tokenworker.h"

#include "platform/modules.h"

#include <libp11.h>

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace signing {

namespace {

// What OpenSSL said last, in its words.
QString openSslReason() {
    const unsigned long code = ERR_peek_last_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return QString::fromLatin1(text);
}


QString subjectOf(X509 *cert) { return cert ? nameText(X509_get_subject_name(cert)) : QString(); }
QString issuerOf(X509 *cert) { return cert ? nameText(X509_get_issuer_name(cert)) : QString(); }

// What `read` hands over as a BIO OpenSSL reads from.
class ReadingBio {
public:
    explicit ReadingBio(const ReadSigned &read) : m_read(read) {
        static BIO_METHOD *method = [] {
            BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "SEALDAY signed bytes");
            BIO_meth_set_read(m, [](BIO *bio, char *into, int max) {
                const qint64 got = (*static_cast<const ReadSigned *>(BIO_get_data(bio)))(into, max);
                return got < 0 ? -1 : int(got);
            });
            BIO_meth_set_ctrl(m, [](BIO *, int command, long, void *) -> long { return command == BIO_CTRL_FLUSH ? 1 : 0; });
            BIO_meth_set_create(m, [](BIO *bio) {
                BIO_set_init(bio, 1);
                return 1;
            });
            return m;
        }();
        m_bio.reset(BIO_new(method));
        BIO_set_data(m_bio.get(), const_cast<ReadSigned *>(&m_read));
    }
    BIO *get() const { return m_bio.get(); }

private:
    const ReadSigned &m_read;
    Bio m_bio;
};

// The certificate's common name, the most specific one when it has several.
QString commonNameOf(X509 *cert) {
    const X509_NAME *name = X509_get_subject_name(cert);
    int last = -1;
    for (int at = -1; (at = X509_NAME_get_index_by_NID(name, NID_commonName, at)) >= 0;)
        last = at;
    if (last < 0)
        return {};
    unsigned char *utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, last)));
    const QString text = size >= 0 ? QString::fromUtf8(reinterpret_cast<const char *>(utf8), size) : QString();
    OPENSSL_free(utf8);
    return text;
}

QByteArray bytesOf(const ASN1_STRING *string) {
    return string ? QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(string)), ASN1_STRING_length(string))
                  : QByteArray();
}

QByteArray derOf(CMS_ContentInfo *cms) {
    const int size = i2d_CMS_ContentInfo(cms, nullptr);
    if (size <= 0)
        return {};
    QByteArray der(size, '\0');
    auto *at = reinterpret_cast<unsigned char *>(der.data());
    i2d_CMS_ContentInfo(cms, &at);
    return der;
}

Cms cmsOf(const QByteArray &der) {
    const auto *at = reinterpret_cast<const unsigned char *>(der.constData());
    return Cms(d2i_CMS_ContentInfo(nullptr, &at, long(der.size())));
}

Cert certificateOf(const QByteArray &der) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    return Cert(d2i_X509(nullptr, &bytes, long(der.size())));
}

CMS_SignerInfo *firstSigner(CMS_ContentInfo *cms) {
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
    return signers && sk_CMS_SignerInfo_num(signers) > 0 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
}

// SHA-256 of what `feed` hands over, as it comes: a large file is never held whole.
QByteArray sha256Of(const std::function<void(const std::function<void(const QByteArray &)> &)> &feed) {
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> context(EVP_MD_CTX_new());
    bool digested = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    feed([&](const QByteArray &chunk) {
        digested = digested && EVP_DigestUpdate(context.get(), chunk.constData(), size_t(chunk.size())) == 1;
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!digested || EVP_DigestFinal_ex(context.get(), digest, &size) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), int(size));
}

// The signer's signed attributes signed by `key`, once. OpenSSL 3.0's own
// finishing (CMS_dataFinal, CMS_SignerInfo_sign) adds a signing time, which
// PAdES forbids, so the attributes are encoded here as the CMS carries them
// (a DER SET OF, sorted: PKCS7_ATTR_SIGN is the same template as CMS's) and
// signed through the same EVP_PKEY, whatever holds the key (a file, a
// token's PKCS#11 module, the system's store).
bool signAttributes(CMS_SignerInfo *si, EVP_PKEY *key) {
    STACK_OF(X509_ATTRIBUTE) *attributes = sk_X509_ATTRIBUTE_new_null();
    for (int i = 0; attributes && i < CMS_signed_get_attr_count(si); ++i)
        sk_X509_ATTRIBUTE_push(attributes, CMS_signed_get_attr(si, i));
    unsigned char *der = nullptr;
    const int size = attributes ? ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(attributes), &der, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN)) : 0;
    sk_X509_ATTRIBUTE_free(attributes); // the attributes stay the signer's
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> context(EVP_MD_CTX_new());
    size_t length = 0;
    bool signedThem = size > 0 && context && EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
                      EVP_DigestSignUpdate(context.get(), der, size_t(size)) == 1 &&
                      EVP_DigestSignFinal(context.get(), nullptr, &length) == 1 && length > 0; // the size: nothing signed yet
    std::vector<unsigned char> signature(length);
    signedThem = signedThem && EVP_DigestSignFinal(context.get(), signature.data(), &length) == 1 &&
                 ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), signature.data(), int(length)) == 1;
    OPENSSL_free(der);
    return signedThem;
}

class Pkcs12Signer : public Signer {
public:
    Pkcs12Signer(Key key, Cert cert, Certs chain) : m_key(std::move(key)), m_cert(std::move(cert)), m_chain(std::move(chain)) {}
    ~Pkcs12Signer() override = default;
    QString subject() const override { return subjectOf(m_cert.get()); }
    QString commonName() const override { return commonNameOf(m_cert.get()); }
    Signature sign(const std::function<void(const std::function<void(const QByteArray &)> &)> &feed) const override {
        constexpr unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
        Cms cms(CMS_sign(nullptr, nullptr, m_chain.get(), nullptr, flags));
        // Partial: the signer's attributes so far are signing-certificate-v2 only.
        CMS_SignerInfo *si = cms ? CMS_add1_signer(cms.get(), m_cert.get(), m_key.get(), EVP_sha256(), flags | CMS_CADES) : nullptr;
        if (!si)
            throw SigningProblem(QStringLiteral("署名を作れません: %1").arg(openSslReason()));
        Signature made;
        made.contentDigest = sha256Of(feed);
        if (made.contentDigest.isEmpty() ||
            CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, CMS_get0_eContentType(cms.get()), -1) != 1 ||
            CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, made.contentDigest.constData(),
                                        int(made.contentDigest.size())) != 1 ||
            !signAttributes(si, m_key.get()))
            throw SigningProblem(QStringLiteral("署名を作れません: %1").arg(openSslReason()));
        made.cms = derOf(cms.get());
        if (made.cms.isEmpty())
            throw SigningProblem(QStringLiteral("署名を作れません: %1").arg(openSslReason()));
        return made;
    }

protected:
    Key m_key;
    Cert m_cert;
    Certs m_chain;
};


// The certificate's checks every key goes through before it signs.
void checkCertificate(X509 *cert) {
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0)
        throw SigningProblem(SigningProblem::Why::Certificate, QStringLiteral("証明書（%1）の有効期限が切れています").arg(subjectOf(cert)));
    if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0)
        throw SigningProblem(SigningProblem::Why::Certificate, QStringLiteral("証明書（%1）はまだ有効ではありません").arg(subjectOf(cert)));
    // A certificate that names its uses must allow signing.
    const uint32_t usage = X509_get_key_usage(cert);
    if (usage != UINT32_MAX && !(usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)))
        throw SigningProblem(SigningProblem::Why::Certificate, QStringLiteral("証明書（%1）の鍵は署名に使えません").arg(subjectOf(cert)));
}


using TsReq = std::unique_ptr<TS_REQ, Deleter<TS_REQ, TS_REQ_free>>;
using TsResp = std::unique_ptr<TS_RESP, Deleter<TS_RESP, TS_RESP_free>>;
using TsInfo = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>>;
using Pkcs7 = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;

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

// The certificates a token carries (its own), or none.
STACK_OF(X509) *certificatesOf(PKCS7 *token) {
    return PKCS7_type_is_signed(token) && token->d.sign ? token->d.sign->cert : nullptr;
}

// The certificate among its own that signed the token, or none.
X509 *authorityOf(PKCS7 *token) {
    if (!PKCS7_type_is_signed(token))
        return nullptr;
    STACK_OF(X509) *signers = PKCS7_get0_signers(token, nullptr, 0);
    X509 *authority = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    ERR_clear_error();
    return authority;
}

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

// The signer's time-stamp token, if it has one, checked into `result`: its
// time shown only when the token holds and its authority is trusted. The
// token and its time are kept in `token` and `tokenTime`.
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

// The certificates the system trusts: OpenSSL's default paths (Debian's
// bundle and folder) and the platform's roots, read once a run. Signatures
// outlive their certificates: chains are checked by any purpose.
X509_STORE *systemStore() {
    static X509_STORE *const store = [] {
        X509_STORE *s = X509_STORE_new();
        X509_STORE_set_default_paths(s);
        for (const QByteArray &der : platform::trustedRootCertificates())
            if (Cert cert = certificateOf(der))
                X509_STORE_add_cert(s, cert.get());
        X509_VERIFY_PARAM_set_purpose(X509_STORE_get0_param(s), X509_PURPOSE_ANY);
        ERR_clear_error();
        return s;
    }();
    return store;
}

// The system's trusted certificates and those of `trustedPem`: the system's
// store itself when it adds none; else a store of the system's certificates
// by reference, their folder looked into as the system's store does, and
// those added, kept for the next signature checked with the same.
Store trustedStore(const QByteArray &trustedPem) {
    X509_STORE *system = systemStore();
    if (trustedPem.isEmpty()) {
        X509_STORE_up_ref(system);
        return Store(system);
    }
    static std::mutex lock;
    static QByteArray lastPem;
    static X509_STORE *last = nullptr;
    const std::lock_guard<std::mutex> guard(lock);
    if (!last || lastPem != trustedPem) {
        X509_STORE *store = X509_STORE_new();
        X509_STORE_lock(system);
        STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(system);
        for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
            X509_OBJECT *object = sk_X509_OBJECT_value(objects, i);
            if (X509 *cert = X509_OBJECT_get0_X509(object))
                X509_STORE_add_cert(store, cert);
            else if (X509_CRL *crl = X509_OBJECT_get0_X509_CRL(object))
                X509_STORE_add_crl(store, crl);
        }
        X509_STORE_unlock(system);
        if (X509_LOOKUP *folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()))
            X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
        Bio pem(BIO_new_mem_buf(trustedPem.constData(), int(trustedPem.size())));
        while (X509 *cert = PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
        X509_VERIFY_PARAM_set_purpose(X509_STORE_get0_param(store), X509_PURPOSE_ANY);
        ERR_clear_error();
        X509_STORE_free(last);
        last = store;
        lastPem = trustedPem;
    }
    X509_STORE_up_ref(last);
    return Store(last);
}

// The revocation of the signer's chain and of the time-stamp authority's,
// judged at `signedAt`, into `result`.
void checkRevocation(CMS_ContentInfo *cms, PKCS7 *token, X509_STORE *store, const QDateTime &signedAt,
                     RevocationChecker &revocation, Checked &result) {
    result.revocationChecked = true;
    result.revocationJudgedAt = signedAt;
    STACK_OF(X509) *signers = CMS_get0_signers(cms);
    X509 *signer = sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    const Certs carried(CMS_get1_certs(cms));
    ERR_clear_error();
    result.revocations = revocation.chainStatus(signer, carried.get(), store, signedAt, false);
    if (X509 *authority = token ? authorityOf(token) : nullptr)
        for (CertificateStatus &status : revocation.chainStatus(authority, certificatesOf(token), store, signedAt, true))
            result.revocations.push_back(std::move(status));
}

} // namespace

#ifdef SEALDAY_PKCS11
namespace {

// What SEALDAY and its token worker say to each other over the worker's
// standard input and output: frames of a 4-byte big-endian length, a kind
// byte, then fields, each a 4-byte big-endian length and its bytes.
namespace frame {
constexpr char open = 'O';        // module, token label, PIN, certificate
constexpr char sign = 'S';        // SHA-256 digest
constexpr char certificate = 'C'; // the chosen certificate's DER
constexpr char signature = 'G';   // the digest's signature (RSA bytes, or EC's r and s)
constexpr char refused = 'E';     // SigningProblem::Why as a number, the message
constexpr quint32 largest = 1 << 20;
} // namespace frame

void appendLength(QByteArray &to, quint32 length) {
    const char bytes[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    to.append(bytes, 4);
}

quint32 lengthAt(const char *bytes) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

QByteArray frameOf(char kind, const QList<QByteArray> &fields) {
    QByteArray body(1, kind);
    for (const QByteArray &field : fields) {
        appendLength(body, quint32(field.size()));
        body += field;
    }
    QByteArray whole;
    appendLength(whole, quint32(body.size()));
    return whole + body;
}

// The fields of a frame's body after its kind; false when they do not add up.
bool fieldsOf(const QByteArray &body, QList<QByteArray> &fields) {
    qsizetype at = 1;
    while (at < body.size()) {
        if (body.size() - at < 4)
            return false;
        const quint32 length = lengthAt(body.constData() + at);
        at += 4;
        if (length > quint32(body.size() - at))
            return false;
        fields << body.mid(at, qsizetype(length));
        at += qsizetype(length);
    }
    return true;
}

bool sendAll(int fd, const QByteArray &bytes) {
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// The worker's side: a token logged in, its chosen key ready to sign.
struct OpenedToken {
    PKCS11_CTX *context = nullptr;
    PKCS11_SLOT *slotList = nullptr;
    unsigned int count = 0;
    Key key;
    Cert cert;
    ~OpenedToken() {
        key.reset(); // before its module goes
        if (slotList)
            PKCS11_release_all_slots(context, slotList, count);
        if (context) {
            PKCS11_CTX_unload(context);
            PKCS11_CTX_free(context);
        }
    }
};

// The module's own table of functions, looked at before libp11 trusts it:
// a module that hands back none would take libp11 down.
void checkFunctionList(const QString &module) {
    void *library = dlopen(module.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンのモジュール %1 を読み込めません").arg(module));
    using GetFunctionList = unsigned long (*)(void **);
    const auto get = reinterpret_cast<GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    void *list = nullptr;
    const bool listed = get && get(&list) == 0 && list;
    dlclose(library);
    if (!listed)
        throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンのモジュール %1 は関数の一覧を返しません").arg(module));
}

void openToken(OpenedToken &token, const QString &module, const QString &label, const QString &pin, const QString &certificate) {
    checkFunctionList(module);
    token.context = PKCS11_CTX_new();
    const auto fail = [&](const QString &why, SigningProblem::Why kind = SigningProblem::Why::Token) {
        ERR_clear_error();
        return SigningProblem(kind, why);
    };
    if (PKCS11_CTX_load(token.context, module.toLocal8Bit().constData()) != 0) {
        PKCS11_CTX_free(token.context);
        token.context = nullptr;
        throw fail(QStringLiteral("トークンのモジュール %1 を読み込めません").arg(module));
    }
    if (PKCS11_enumerate_slots(token.context, &token.slotList, &token.count) != 0)
        throw fail(QStringLiteral("トークンのスロットを読めません"));
    PKCS11_SLOT *slot = nullptr;
    for (unsigned int i = 0; i < token.count && !slot; ++i)
        if (token.slotList[i].token && token.slotList[i].token->initialized &&
            (label.isEmpty() || QString::fromUtf8(token.slotList[i].token->label).trimmed() == label))
            slot = &token.slotList[i];
    if (!slot)
        throw fail(label.isEmpty() ? QStringLiteral("トークンがありません") : QStringLiteral("トークン '%1' がありません").arg(label));
    if (PKCS11_login(slot, 0, pin.toUtf8().constData()) != 0)
        throw fail(QStringLiteral("トークンの PIN が違います"), SigningProblem::Why::WrongPassword);
    PKCS11_CERT *certs = nullptr;
    unsigned int certCount = 0;
    if (PKCS11_enumerate_certs(slot->token, &certs, &certCount) != 0 || certCount == 0)
        throw fail(QStringLiteral("トークンに証明書がありません"));
    // The certificates with their key on the token that may sign now, and of those the one asked for.
    std::vector<PKCS11_CERT *> usable;
    QStringList named;
    QString lastProblem;
    for (unsigned int i = 0; i < certCount; ++i) {
        if (!PKCS11_find_key(&certs[i]))
            continue;
        try {
            checkCertificate(certs[i].x509);
        } catch (const SigningProblem &problem) {
            lastProblem = problem.message();
            continue;
        }
        const QString subject = subjectOf(certs[i].x509);
        const QString name = QString::fromUtf8(certs[i].label ? certs[i].label : "");
        if (certificate.isEmpty() || name == certificate || subject.contains(certificate, Qt::CaseInsensitive)) {
            usable.push_back(&certs[i]);
            named << (name.isEmpty() ? subject : QStringLiteral("%1（%2）").arg(subject, name));
        }
    }
    if (usable.empty())
        throw fail(!certificate.isEmpty() ? QStringLiteral("トークンに証明書 '%1' がありません").arg(certificate)
                   : !lastProblem.isEmpty() ? lastProblem
                                            : QStringLiteral("トークンに証明書（%1）の鍵がありません").arg(subjectOf(certs[0].x509)));
    if (usable.size() > 1)
        throw fail(QStringLiteral("トークンに署名に使える証明書が %1 枚あります。;cert= の後に名前で選んでください: %2")
                       .arg(usable.size())
                       .arg(named.join(QStringLiteral("、"))));
    token.key.reset(PKCS11_get_private_key(PKCS11_find_key(usable.front())));
    if (!token.key)
        throw fail(QStringLiteral("トークンに証明書（%1）の鍵がありません").arg(subjectOf(usable.front()->x509)));
    token.cert.reset(X509_dup(usable.front()->x509));
}

// The token's signature of a SHA-256 digest, as the parent's key hands it on.
QByteArray tokenSignature(EVP_PKEY *key, const QByteArray &digest) {
    const bool rsa = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
    std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> context(EVP_PKEY_CTX_new(key, nullptr));
    size_t length = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(digest.constData());
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        (rsa && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_sign(context.get(), nullptr, &length, bytes, size_t(digest.size())) != 1)
        throw SigningProblem(QStringLiteral("トークンが署名しません: %1").arg(openSslReason()));
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length, bytes, size_t(digest.size())) != 1)
        throw SigningProblem(QStringLiteral("トークンが署名しません: %1").arg(openSslReason()));
    signature.resize(qsizetype(length));
    if (rsa)
        return signature;
    // EC: the DER of (r, s) becomes r and s, each as long as the key.
    const auto *der = reinterpret_cast<const unsigned char *>(signature.constData());
    std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>> sig(d2i_ECDSA_SIG(nullptr, &der, long(signature.size())));
    const int half = (EVP_PKEY_get_bits(key) + 7) / 8;
    QByteArray rs(2 * half, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(rs.data());
    if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, half) != half ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + half, half) != half)
        throw SigningProblem(QStringLiteral("トークンが署名しません: %1").arg(openSslReason()));
    return rs;
}

} // namespace

int serveTokenRequests() {
    // The frames go over the descriptors the parent gave as standard input
    // and output; a module that prints does so to standard error.
    const int input = dup(STDIN_FILENO);
    const int output = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    if (const int nothing = open("/dev/null", O_RDONLY); nothing >= 0) {
        dup2(nothing, STDIN_FILENO);
        close(nothing);
    }
    const auto readExactly = [input](char *into, size_t size) {
        for (size_t got = 0; got < size;) {
            const ssize_t n = read(input, into + got, size - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    };
    OpenedToken token;
    for (;;) {
        char head[4];
        if (!readExactly(head, 4))
            return 0; // the parent is done
        const quint32 length = lengthAt(head);
        if (length == 0 || length > frame::largest)
            return 1;
        QByteArray body(qsizetype(length), Qt::Uninitialized);
        QList<QByteArray> fields;
        if (!readExactly(body.data(), length) || !fieldsOf(body, fields))
            return 1;
        QByteArray answer;
        try {
            if (body[0] == frame::open && fields.size() == 4 && !token.context) {
                openToken(token, QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), QString::fromUtf8(fields[2]),
                          QString::fromUtf8(fields[3]));
                fields[2].fill('\0');
                body.fill('\0'); // the PIN is not kept
                unsigned char *der = nullptr;
                const int size = i2d_X509(token.cert.get(), &der);
                if (size <= 0)
                    throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンの証明書を読めません"));
                answer = frameOf(frame::certificate, {QByteArray(reinterpret_cast<const char *>(der), size)});
                OPENSSL_free(der);
            } else if (body[0] == frame::sign && fields.size() == 1 && token.key) {
                answer = frameOf(frame::signature, {tokenSignature(token.key.get(), fields[0])});
            } else {
                return 1;
            }
        } catch (const SigningProblem &problem) {
            answer = frameOf(frame::refused, {QByteArray::number(int(problem.why)), problem.message().toUtf8()});
        }
        if (!sendAll(output, answer))
            return 1;
    }
}
#endif


namespace {

// A key that signs elsewhere (the system's store, a token through its
// worker): OpenSSL's RSA or EC key with the certificate's public half, whose
// signing hands the SHA-256 digest to a callback. OpenSSL takes such keys as
// it takes a token's (libp11's work the same way).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The digest's signature: RSA's PKCS#1 v1.5 bytes, or EC's r and s, each as
// long as the key. Throws platform::PlatformError.
using DigestSigner = std::function<QByteArray(const QByteArray &digest, bool rsa)>;

thread_local QString delegateFailure; // why the key did not sign, past OpenSSL's C callbacks

void freeDigestSigner(void *, void *held, CRYPTO_EX_DATA *, int, long, void *) { delete static_cast<DigestSigner *>(held); }

// Where the key keeps its callback, freed with the key.
int digestSignerIndex(bool rsa) {
    static const int rsaIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, freeDigestSigner);
    static const int ecIndex = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, freeDigestSigner);
    return rsa ? rsaIndex : ecIndex;
}

// The callback signs, or the reason is kept; false then.
bool delegateSigns(const DigestSigner *sign, const unsigned char *digest, unsigned int size, bool rsa, QByteArray &signature) {
    try {
        if (!sign || size != 32)
            throw platform::PlatformError(QStringLiteral("証明書ストアの鍵は SHA-256 だけを署名します"));
        signature = (*sign)(QByteArray(reinterpret_cast<const char *>(digest), int(size)), rsa);
        return true;
    } catch (const platform::PlatformError &error) {
        delegateFailure = error.message();
        return false;
    }
}

int delegatedRsaSign(int type, const unsigned char *digest, unsigned int size, unsigned char *out, unsigned int *outSize,
                     const RSA *rsa) {
    QByteArray signature;
    if (type != NID_sha256 ||
        !delegateSigns(static_cast<const DigestSigner *>(RSA_get_ex_data(rsa, digestSignerIndex(true))), digest, size, true, signature) ||
        signature.isEmpty() || signature.size() > RSA_size(rsa))
        return 0;
    std::memcpy(out, signature.constData(), size_t(signature.size()));
    *outSize = unsigned(signature.size());
    return 1;
}

int delegatedEcSign(int, const unsigned char *digest, int size, unsigned char *out, unsigned int *outSize, const BIGNUM *,
                    const BIGNUM *, EC_KEY *ec) {
    QByteArray rs; // r and s, each as long as the key
    if (size < 0 ||
        !delegateSigns(static_cast<const DigestSigner *>(EC_KEY_get_ex_data(ec, digestSignerIndex(false))), digest, unsigned(size), false, rs) ||
        rs.isEmpty() || rs.size() % 2)
        return 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(rs.constData());
    ECDSA_SIG *sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(bytes, int(rs.size() / 2), nullptr), BN_bin2bn(bytes + rs.size() / 2, int(rs.size() / 2), nullptr));
    const int length = i2d_ECDSA_SIG(sig, nullptr);
    const bool fits = length > 0 && length <= ECDSA_size(ec);
    if (fits)
        *outSize = unsigned(i2d_ECDSA_SIG(sig, &out));
    ECDSA_SIG_free(sig);
    return fits ? 1 : 0;
}

// The certificate's public key, signing through `sign`.
Key delegatedKeyFor(X509 *cert, DigestSigner sign) {
    EVP_PKEY *pub = X509_get0_pubkey(cert);
    Key key(EVP_PKEY_new());
    if (pub && EVP_PKEY_get_base_id(pub) == EVP_PKEY_RSA) {
        static RSA_METHOD *method = [] {
            RSA_METHOD *m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
            RSA_meth_set1_name(m, "SEALDAY delegated key");
            RSA_meth_set_sign(m, delegatedRsaSign);
            return m;
        }();
        RSA *rsa = RSAPublicKey_dup(EVP_PKEY_get0_RSA(pub));
        RSA_set_method(rsa, method);
        RSA_set_ex_data(rsa, digestSignerIndex(true), new DigestSigner(std::move(sign)));
        EVP_PKEY_assign_RSA(key.get(), rsa);
        return key;
    }
    if (pub && EVP_PKEY_get_base_id(pub) == EVP_PKEY_EC) {
        static EC_KEY_METHOD *method = [] {
            EC_KEY_METHOD *m = EC_KEY_METHOD_new(EC_KEY_get_default_method());
            int (*setup)(EC_KEY *, BN_CTX *, BIGNUM **, BIGNUM **) = nullptr;
            ECDSA_SIG *(*sign)(const unsigned char *, int, const BIGNUM *, const BIGNUM *, EC_KEY *) = nullptr;
            EC_KEY_METHOD_get_sign(m, nullptr, &setup, &sign);
            EC_KEY_METHOD_set_sign(m, delegatedEcSign, setup, sign);
            return m;
        }();
        EC_KEY *ec = EC_KEY_dup(EVP_PKEY_get0_EC_KEY(pub));
        EC_KEY_set_method(ec, method);
        EC_KEY_set_ex_data(ec, digestSignerIndex(false), new DigestSigner(std::move(sign)));
        EVP_PKEY_assign_EC_KEY(key.get(), ec);
        return key;
    }
    throw SigningProblem(QStringLiteral("証明書（%1）の鍵の種類では署名できません（RSA か楕円曲線の鍵にしてください）").arg(subjectOf(cert)));
}
#pragma GCC diagnostic pop

// A key that signs elsewhere signs as a PKCS#12 file's would, with the
// reason its callback gave when it does not.
class DelegatedSigner : public Pkcs12Signer {
public:
    using Pkcs12Signer::Pkcs12Signer;
    Signature sign(const std::function<void(const std::function<void(const QByteArray &)> &)> &feed) const override {
        delegateFailure.clear();
        try {
            return Pkcs12Signer::sign(feed);
        } catch (const SigningProblem &) {
            if (delegateFailure.isEmpty())
                throw;
            throw SigningProblem(delegateFailure);
        }
    }
};

} // namespace

#ifdef SEALDAY_PKCS11
namespace {

// How long the worker may take: loading the module, logging in (a PIN pad
// waits for its user) and choosing the certificate, then each signature (a
// card may ask for its PIN again). SEALDAY_TOKEN_TIMEOUT (seconds) shortens
// both, for tests of modules that hang.
int tokenSeconds(int usual) {
    bool ok = false;
    const int set = qEnvironmentVariableIntValue("SEALDAY_TOKEN_TIMEOUT", &ok);
    return ok && set > 0 ? set : usual;
}
constexpr int openSeconds = 60;
constexpr int signSeconds = 60;

// The worker program: SEALDAY_TOKEN_WORKER names it (tests), else the one
// beside the program's modules.
QString tokenWorkerProgram() {
    const QString named = qEnvironmentVariable("SEALDAY_TOKEN_WORKER");
    if (!named.isEmpty())
        return named;
    for (const QString &folder : platform::moduleFolders())
        if (QFileInfo(folder + QStringLiteral("/sealday-token")).isExecutable())
            return folder + QStringLiteral("/sealday-token");
    return QStringLiteral("sealday-token");
}

// A worker process of our own that loads the token's module, so that a
// module that crashes or hangs takes only the worker with it. It lives as
// long as the key it signs for.
class TokenWorker {
public:
    explicit TokenWorker(const QString &module) : m_module(module) {
        const QString program = tokenWorkerProgram();
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンの鍵を扱うプログラムを起動できません: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        const QByteArray path = QFile::encodeName(program);
        char *argv[] = {const_cast<char *>(path.constData()), nullptr};
        const int spawned = posix_spawn(&m_pid, path.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        m_socket = ends[0];
        if (spawned != 0) {
            m_pid = -1;
            close(m_socket);
            throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンの鍵を扱うプログラム %1 を起動できません: %2")
                                                                  .arg(program, QString::fromLocal8Bit(strerror(spawned))));
        }
    }
    ~TokenWorker() {
        close(m_socket); // the worker ends at the end of its input
        if (m_pid > 0 && !exited(2000))
            end();
    }
    TokenWorker(const TokenWorker &) = delete;
    TokenWorker &operator=(const TokenWorker &) = delete;

    // The worker's answer to one request within `seconds`: its kind and
    // fields. A refusal becomes a SigningProblem of its kind; a worker that
    // dies, answers garbage or is late is ended, and said to have done so.
    QList<QByteArray> ask(char kind, const QList<QByteArray> &fields, char expected, int seconds) {
        if (m_pid <= 0)
            throw SigningProblem(SigningProblem::Why::Token, m_lastProblem);
        const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(seconds) * 1000;
        if (!sendAll(m_socket, frameOf(kind, fields)))
            fail(died());
        char head[4];
        receive(head, 4, deadline, seconds);
        const quint32 length = lengthAt(head);
        if (length == 0 || length > frame::largest)
            fail(garbled());
        QByteArray body(qsizetype(length), Qt::Uninitialized);
        receive(body.data(), length, deadline, seconds);
        QList<QByteArray> answer;
        if (!fieldsOf(body, answer))
            fail(garbled());
        if (body[0] == frame::refused && answer.size() == 2) {
            const int why = answer[0].toInt();
            throw SigningProblem(why >= 0 && why <= int(SigningProblem::Why::Token) ? SigningProblem::Why(why) : SigningProblem::Why::Token,
                                 QString::fromUtf8(answer[1]));
        }
        if (body[0] != expected || answer.size() != 1 || answer[0].isEmpty())
            fail(garbled());
        return answer;
    }

private:
    void receive(char *into, size_t size, qint64 deadline, int seconds) {
        for (size_t got = 0; got < size;) {
            const qint64 left = deadline - QDateTime::currentMSecsSinceEpoch();
            pollfd waiting{m_socket, POLLIN, 0};
            const int ready = left > 0 ? poll(&waiting, 1, int(std::min<qint64>(left, 1000))) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0 && left > 0)
                continue;
            if (ready == 0) {
                end();
                fail(QStringLiteral("トークンのモジュール %1 が %2 秒以内に答えません").arg(m_module).arg(seconds));
            }
            const ssize_t n = recv(m_socket, into + got, size - got, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(died());
            got += size_t(n);
        }
    }
    // Whether the worker has ended within `ms`; its status is then kept.
    bool exited(int ms) {
        for (int waited = 0;; waited += 20) {
            const pid_t done = waitpid(m_pid, &m_status, WNOHANG);
            if (done == m_pid || (done < 0 && errno != EINTR)) {
                m_pid = -1;
                return true;
            }
            if (waited >= ms)
                return false;
            usleep(20000);
        }
    }
    void end() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    QString died() {
        if (!exited(2000))
            end();
        if (WIFSIGNALED(m_status))
            return QStringLiteral("トークンのモジュール %1 が異常終了しました（シグナル %2）").arg(m_module).arg(WTERMSIG(m_status));
        return QStringLiteral("トークンのモジュール %1 が異常終了しました（終了コード %2）").arg(m_module).arg(WEXITSTATUS(m_status));
    }
    QString garbled() {
        end();
        return QStringLiteral("トークンのモジュール %1 が読めない答えを返しました").arg(m_module);
    }
    [[noreturn]] void fail(const QString &why) {
        end();
        m_lastProblem = why;
        throw SigningProblem(SigningProblem::Why::Token, why);
    }

    QString m_module;
    pid_t m_pid = -1;
    int m_socket = -1;
    int m_status = 0;
    QString m_lastProblem;
};

} // namespace

std::unique_ptr<Signer> signerFromToken(const QString &module, const QString &label, const QString &pin,
                                        const QString &certificate) {
    auto worker = std::make_shared<TokenWorker>(module);
    QByteArray pinBytes = pin.toUtf8();
    QList<QByteArray> der;
    try {
        der = worker->ask(frame::open, {module.toUtf8(), label.toUtf8(), pinBytes, certificate.toUtf8()}, frame::certificate,
                          tokenSeconds(openSeconds));
    } catch (...) {
        pinBytes.fill('\0');
        throw;
    }
    pinBytes.fill('\0');
    Cert cert = certificateOf(der.front());
    if (!cert)
        throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンのモジュール %1 が読めない答えを返しました").arg(module));
    Key key = delegatedKeyFor(cert.get(), [worker](const QByteArray &digest, bool) {
        return worker->ask(frame::sign, {digest}, frame::signature, tokenSeconds(signSeconds)).front();
    });
    return std::make_unique<DelegatedSigner>(std::move(key), std::move(cert), Certs(sk_X509_new_null()));
}
#else
std::unique_ptr<Signer> signerFromToken(const QString &, const QString &, const QString &, const QString &) {
    throw SigningProblem(QStringLiteral("この SEALDAY はトークン（PKCS#11）の鍵で署名できません。PKCS#12 のファイル（.p12, .pfx）で署名してください"));
}
#endif

namespace {

// The store's certificates whose key may sign now, each with what it is in the store.
std::vector<std::pair<StoreKey, platform::StoreCertificate>> usableInStore() {
    std::vector<std::pair<StoreKey, platform::StoreCertificate>> usable;
    for (const platform::StoreCertificate &entry : platform::storeCertificates()) {
        const Cert cert = certificateOf(entry.der);
        if (!cert)
            continue;
        try {
            checkCertificate(cert.get());
        } catch (const SigningProblem &) {
            continue; // expired, or not for signing
        }
        usable.push_back({{subjectOf(cert.get()), issuerOf(cert.get()), timeOf(X509_get0_notAfter(cert.get())),
                           QString::fromLatin1(entry.thumbprint)},
                          entry});
    }
    return usable;
}

} // namespace

std::vector<StoreKey> signingKeysInStore() {
    std::vector<StoreKey> keys;
    for (const auto &[key, entry] : usableInStore())
        keys.push_back(key);
    return keys;
}

std::unique_ptr<Signer> signerFromStore(const QString &which) {
    if (!platform::hasCertificateStore())
        throw SigningProblem(QStringLiteral("証明書ストア（store:）は Windows のものです。PKCS#12 のファイルかトークンの鍵で署名してください"));
    const QString wanted = QString(which).remove(QLatin1Char(' ')).toUpper();
    std::vector<std::pair<StoreKey, platform::StoreCertificate>> chosen;
    for (auto &found : usableInStore())
        if (which.isEmpty() || found.first.thumbprint == wanted || found.first.subject.contains(which, Qt::CaseInsensitive))
            chosen.push_back(std::move(found));
    if (chosen.empty())
        throw SigningProblem(which.isEmpty() ? QStringLiteral("証明書ストアに署名に使える証明書がありません")
                                             : QStringLiteral("証明書ストアに '%1' の証明書がありません").arg(which));
    if (chosen.size() > 1) {
        QStringList named;
        for (const auto &[key, entry] : chosen)
            named << QStringLiteral("%1（拇印 %2）").arg(key.subject, key.thumbprint);
        throw SigningProblem(QStringLiteral("証明書ストアに署名に使える証明書が %1 枚あります。store: の後に名前か拇印で選んでください: %2")
                                 .arg(chosen.size())
                                 .arg(named.join(QStringLiteral("、"))));
    }
    const platform::StoreCertificate &entry = chosen.front().second;
    Cert cert = certificateOf(entry.der);
    Certs chain(sk_X509_new_null());
    for (const QByteArray &issuer : entry.chain)
        if (Cert c = certificateOf(issuer))
            sk_X509_push(chain.get(), c.release());
    Key key = delegatedKeyFor(cert.get(), [thumbprint = entry.thumbprint](const QByteArray &digest, bool rsa) {
        return platform::signDigestInStore(thumbprint, digest, rsa);
    });
    return std::make_unique<DelegatedSigner>(std::move(key), std::move(cert), std::move(chain));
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
        throw SigningProblem(QStringLiteral("時刻認証局の答えを読めません"));
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get())));
    if (status != 0 && status != 1) // granted, or granted with changes
        throw SigningProblem(QStringLiteral("時刻認証局が時刻認証を断りました（状態 %1）").arg(status));
    // The token must be for this query: its imprint and its nonce.
    TS_VERIFY_CTX *check = TS_REQ_to_TS_VERIFY_CTX(request.get(), nullptr);
    TS_VERIFY_CTX_set_flags(check, TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
    const bool matches = TS_RESP_verify_response(check, response.get()) == 1;
    TS_VERIFY_CTX_free(check);
    if (!matches)
        throw SigningProblem(QStringLiteral("時刻認証局の答えがこの署名のものではありません: %1").arg(openSslReason()));
    PKCS7 *token = TS_RESP_get_token(response.get());
    CMS_SignerInfo *si = firstSigner(cms.get());
    // Nothing goes into the file that was not checked: the token by itself.
    const QString problem = tokenProblem(token, CMS_SignerInfo_get0_signature(si));
    if (!problem.isEmpty())
        throw SigningProblem(QStringLiteral("時刻認証局の答えを使えません: %1").arg(problem));
    // ...and its authority trusted now: a token the verifier would not
    // trust is not worth the time stamp it claims (nor an authority whose
    // certificate has expired, whatever time its token says).
    QString distrust;
    if (!authorityTrusted(authorityOf(token), token, trustedStore(trustedPem).get(), QDateTime::currentDateTimeUtc(), distrust))
        throw SigningProblem(
            QStringLiteral("時刻認証局の証明書を信頼できません: %1（%2）").arg(distrust, subjectOf(authorityOf(token))));
    QByteArray tokenDer(i2d_PKCS7(token, nullptr), '\0');
    auto *tokenOut = reinterpret_cast<unsigned char *>(tokenDer.data());
    i2d_PKCS7(token, &tokenOut);
    if (!CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, tokenDer.constData(),
                                       int(tokenDer.size())))
        throw SigningProblem(QStringLiteral("署名に時刻認証を付けられません: %1").arg(openSslReason()));
    return derOf(cms.get());
}

void checkBeforeWriting(const QByteArray &der, const QByteArray &contentDigest) {
    const Cms cms = cmsOf(der);
    STACK_OF(CMS_SignerInfo) *signers = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    if (sk_CMS_SignerInfo_num(signers) != 1) {
        ERR_clear_error();
        throw SigningProblem(QStringLiteral("署名を作れません: 署名を読み直せません"));
    }
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(signers, 0);
    // The key of the certificate it names, read back from the CMS: not the key that signed.
    X509 *cert = nullptr;
    if (CMS_set1_signers_certs(cms.get(), nullptr, 0) == 1)
        CMS_SignerInfo_get0_algs(si, nullptr, &cert, nullptr, nullptr);
    if (!cert) {
        ERR_clear_error();
        throw SigningProblem(QStringLiteral("署名を作れません: 署名に署名者の証明書がありません"));
    }
    const auto *digest = static_cast<const ASN1_OCTET_STRING *>(
        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    const bool digestHolds = digest && bytesOf(digest) == contentDigest;
    const bool signatureHolds = digestHolds && CMS_SignerInfo_verify(si) == 1;
    ERR_clear_error();
    if (!digestHolds)
        throw SigningProblem(QStringLiteral("署名を作れません: 署名が文書のバイトと合いません"));
    if (!signatureHolds)
        throw SigningProblem(QStringLiteral("証明書（%1）の鍵で作った署名がその証明書で確かめられません。"
                                            "証明書とは別の鍵で署名されたため、書き込みませんでした")
                                 .arg(subjectOf(cert)));
}

namespace {

// PKCS#12 files from OpenSSL 1.x, older Windows and Java keep their bags
// under RC2-40 (or RC4), which OpenSSL 3 has only in its legacy provider;
// loaded once, here, beside the default one (a provider loaded by name
// stops the default one loading by itself). The Windows build's static
// libcrypto has it built in.
void loadOlderPkcs12Ciphers() {
    // Held for the run and given back at its end, before OpenSSL's own
    // clean-up, so that nothing of them is left over.
    static const struct Providers {
        OSSL_PROVIDER *standard = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        Providers() { ERR_clear_error(); }
        ~Providers() {
            if (legacy)
                OSSL_PROVIDER_unload(legacy);
            if (standard)
                OSSL_PROVIDER_unload(standard);
        }
    } providers;
}

// The MAC holds with the password: a wrong password fails it, where a
// cipher that cannot be read fails only the parsing after it. True for a
// file without a MAC, where the two look alike.
bool passwordOpens(PKCS12 *p12, const QByteArray &pass) {
    if (!PKCS12_mac_present(p12))
        return true;
    const bool holds = pass.isEmpty() ? PKCS12_verify_mac(p12, nullptr, 0) || PKCS12_verify_mac(p12, "", 0)
                                      : PKCS12_verify_mac(p12, pass.constData(), -1);
    ERR_clear_error();
    return holds;
}

// Whether this OpenSSL has the cipher (the algorithm's NID) loaded.
bool cipherLoaded(int nid) {
    EVP_CIPHER *cipher = nid == NID_undef ? nullptr : EVP_CIPHER_fetch(nullptr, OBJ_nid2sn(nid), nullptr);
    EVP_CIPHER_free(cipher);
    ERR_clear_error();
    return cipher != nullptr;
}

// A password-based cipher by the name people know it by ("RC2-40",
// "AES-256-CBC"), `readable` set to whether it can be decrypted here.
QString cipherName(const X509_ALGOR *algorithm, bool &readable) {
    const ASN1_OBJECT *oid = nullptr;
    const void *parameter = nullptr;
    X509_ALGOR_get0(&oid, nullptr, &parameter, algorithm);
    int cipher = NID_undef, digest = NID_undef;
    EVP_PBE_find(EVP_PBE_TYPE_OUTER, OBJ_obj2nid(oid), &cipher, &digest, nullptr);
    readable = cipherLoaded(cipher);
    switch (OBJ_obj2nid(oid)) {
    case NID_pbe_WithSHA1And40BitRC2_CBC: return QStringLiteral("RC2-40");
    case NID_pbe_WithSHA1And128BitRC2_CBC: return QStringLiteral("RC2-128");
    case NID_pbe_WithSHA1And40BitRC4: return QStringLiteral("RC4-40");
    case NID_pbe_WithSHA1And128BitRC4: return QStringLiteral("RC4-128");
    case NID_pbe_WithSHA1And3_Key_TripleDES_CBC: return QStringLiteral("3DES");
    case NID_pbe_WithSHA1And2_Key_TripleDES_CBC: return QStringLiteral("2-key 3DES");
    case NID_pbes2: {
        std::unique_ptr<PBE2PARAM, Deleter<PBE2PARAM, PBE2PARAM_free>> pbe2(
            static_cast<PBE2PARAM *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), static_cast<const ASN1_TYPE *>(parameter))));
        if (!pbe2 || !pbe2->encryption)
            break;
        readable = cipherLoaded(OBJ_obj2nid(pbe2->encryption->algorithm));
        return QString::fromLatin1(OBJ_nid2sn(OBJ_obj2nid(pbe2->encryption->algorithm)));
    }
    }
    char text[128] = {};
    OBJ_obj2txt(text, sizeof text, oid, 0);
    return QString::fromLatin1(text);
}

// The ciphers the file's certificates and keys are kept under that cannot
// be decrypted here (all of them when each seems to be): what a file that
// does not open needs and lacks.
QStringList unreadableCiphersOf(PKCS12 *p12) {
    QStringList names, unreadable;
    const auto take = [&](const X509_ALGOR *algorithm) {
        bool readable = false;
        const QString name = cipherName(algorithm, readable);
        names << name;
        if (!readable)
            unreadable << name;
    };
    STACK_OF(PKCS7) *safes = PKCS12_unpack_authsafes(p12);
    for (int i = 0; safes && i < sk_PKCS7_num(safes); ++i) {
        PKCS7 *safe = sk_PKCS7_value(safes, i);
        if (PKCS7_type_is_encrypted(safe) && safe->d.encrypted && safe->d.encrypted->enc_data)
            take(safe->d.encrypted->enc_data->algorithm);
        STACK_OF(PKCS12_SAFEBAG) *bags = PKCS7_type_is_data(safe) ? PKCS12_unpack_p7data(safe) : nullptr;
        for (int b = 0; bags && b < sk_PKCS12_SAFEBAG_num(bags); ++b) {
            const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, b);
            const X509_ALGOR *algorithm = nullptr;
            if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
                X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
                take(algorithm);
            }
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    ERR_clear_error();
    QStringList &said = unreadable.isEmpty() ? names : unreadable;
    said.removeDuplicates();
    return said;
}

} // namespace

std::unique_ptr<Signer> signerFromPkcs12(const QByteArray &pkcs12, const QString &password, const QString &fileName) {
    using Why = SigningProblem::Why;
    loadOlderPkcs12Ciphers();
    const QString file = fileName.isEmpty() ? QStringLiteral("鍵のファイル") : QStringLiteral("鍵のファイル %1 ").arg(fileName);
    const unsigned char *at = reinterpret_cast<const unsigned char *>(pkcs12.constData());
    P12 p12(d2i_PKCS12(nullptr, &at, long(pkcs12.size())));
    if (!p12) {
        ERR_clear_error();
        throw SigningProblem(Why::NotPkcs12, fileName.isEmpty() ? QStringLiteral("PKCS#12 のファイルではありません")
                                                                : QStringLiteral("%1 は PKCS#12 のファイルではありません").arg(fileName));
    }
    const QByteArray pass = password.toUtf8();
    if (!passwordOpens(p12.get(), pass))
        throw SigningProblem(Why::WrongPassword, QStringLiteral("鍵のパスワードが違います"));
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *chain = nullptr;
    if (!PKCS12_parse(p12.get(), pass.constData(), &key, &cert, &chain)) {
        ERR_clear_error();
        if (!PKCS12_mac_present(p12.get()))
            throw SigningProblem(Why::WrongPassword, QStringLiteral("鍵のパスワードが違います"));
        const QStringList ciphers = unreadableCiphersOf(p12.get());
        throw SigningProblem(Why::UnreadableCipher,
                             QStringLiteral("%1は、この SEALDAY では読めない暗号（%2）で守られています。"
                                            "AES で書き出し直してください（openssl pkcs12 -export -keypbe AES-256-CBC "
                                            "-certpbe AES-256-CBC -macalg sha256）")
                                 .arg(file, ciphers.isEmpty() ? QStringLiteral("不明") : ciphers.join(QStringLiteral("、"))));
    }
    Key k(key);
    Cert c(cert);
    Certs ca(chain);
    if (!k || !c)
        throw SigningProblem(Why::NoKey, QStringLiteral("%1に署名の鍵と証明書がありません").arg(file));
    checkCertificate(c.get());
    return std::make_unique<Pkcs12Signer>(std::move(k), std::move(c), std::move(ca));
}

Checked check(const QByteArray &cms, const ReadSigned &read, const QByteArray &trustedPem, const QDateTime &claimedTime,
              RevocationChecker *revocation) {
    Checked result;
    const Cms info = cmsOf(cms);
    if (!info) {
        result.problem = QStringLiteral("署名のデータを読めません");
        ERR_clear_error();
        return result;
    }
    {
        const ReadingBio data(read);
        result.valid = CMS_verify(info.get(), nullptr, nullptr, data.get(), nullptr,
                                  CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
        // The signer's certificate is known once the signature was matched with it.
        if (STACK_OF(X509) *signers = CMS_get0_signers(info.get())) {
            if (sk_X509_num(signers) > 0)
                result.signer = subjectOf(sk_X509_value(signers, 0));
            sk_X509_free(signers);
        }
        if (!result.valid)
            result.problem = QStringLiteral("署名が文書のバイトと合いません（署名の後に変えられています）: %1").arg(openSslReason());
    }
    const Store store = trustedStore(trustedPem);
    Pkcs7 token;
    QDateTime tokenTime;
    // A token is of the signature's value, whether or not the bytes still match it.
    if (CMS_SignerInfo *si = firstSigner(info.get())) {
        checkTimeStamp(si, store.get(), claimedTime, result, token, tokenTime);
        // Digests whose collisions can be made let a signature be moved to other bytes.
        X509_ALGOR *digest = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
        const int nid = digest ? OBJ_obj2nid(digest->algorithm) : NID_undef;
        result.weakDigest = nid == NID_sha1 ? QStringLiteral("SHA-1") : nid == NID_md5 ? QStringLiteral("MD5") : QString();
    }
    if (!result.valid)
        return result;
    // The bytes matched above: now only the signer's certificate.
    Bio none(BIO_new(BIO_s_null()));
    result.trusted = CMS_verify(info.get(), nullptr, store.get(), none.get(), nullptr, CMS_BINARY | CMS_NO_CONTENT_VERIFY) == 1;
    if (!result.trusted)
        result.problem = QStringLiteral("署名者の証明書を信頼できません: %1").arg(openSslReason());
    ERR_clear_error();
    if (revocation)
        checkRevocation(info.get(), token.get(), store.get(), result.timeStampHolds ? tokenTime : claimedTime, *revocation, result);
    return result;
}

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> md{EVP_MD_CTX_new()};
    bool ok = false;
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
    m_context->ok = m_context->md && EVP_DigestInit_ex(m_context->md.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::add(const void *data, size_t length) {
    m_context->ok = m_context->ok && EVP_DigestUpdate(m_context->md.get(), data, length) == 1;
}

QByteArray Sha256::result() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!m_context->ok || EVP_DigestFinal_ex(m_context->md.get(), digest, &size) != 1) {
        ERR_clear_error();
        return {};
    }
    m_context->ok = false;
    return QByteArray(reinterpret_cast<const char *>(digest), int(size));
}

} // namespace signing
