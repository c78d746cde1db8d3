#include "signing/cms.h"

#include "keysigner.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <vector>

// The CMS signature made (CAdES, without a signing time) and checked before it is written.
namespace signing {

namespace {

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

} // namespace

Signature KeySigner::sign(const std::function<void(const std::function<void(const QByteArray &)> &)> &feed) const {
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
        throw SigningProblem(SigningProblem::Why::Certificate, QStringLiteral("証明書（%1）の鍵で作った署名がその証明書で確かめられません。"
                                            "証明書とは別の鍵で署名されたため、書き込みませんでした")
                                 .arg(subjectOf(cert)));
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
