#include "signing.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace signing {

namespace {

template <typename T, void (*Free)(T *)> struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using P12 = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
void freeCerts(STACK_OF(X509) *certs) { sk_X509_pop_free(certs, X509_free); }
using Certs = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCerts>>;

// What OpenSSL said last, in its words.
QString openSslReason() {
    const unsigned long code = ERR_peek_last_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return QString::fromLatin1(text);
}

QString subjectOf(X509 *cert) {
    if (!cert)
        return {};
    Bio out(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(out.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return QString::fromUtf8(data, int(size));
}

// The bytes `feed` hands over, in a memory BIO for OpenSSL.
Bio bytesOf(const std::function<void(const std::function<void(const QByteArray &)> &)> &feed) {
    Bio data(BIO_new(BIO_s_mem()));
    feed([&](const QByteArray &chunk) { BIO_write(data.get(), chunk.constData(), int(chunk.size())); });
    return data;
}

class Pkcs12Signer : public Signer {
public:
    Pkcs12Signer(Key key, Cert cert, Certs chain) : m_key(std::move(key)), m_cert(std::move(cert)), m_chain(std::move(chain)) {}
    QString subject() const override { return subjectOf(m_cert.get()); }
    QByteArray sign(const std::function<void(const std::function<void(const QByteArray &)> &)> &feed) const override {
        constexpr unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
        Cms cms(CMS_sign(nullptr, nullptr, m_chain.get(), nullptr, flags));
        if (!cms || !CMS_add1_signer(cms.get(), m_cert.get(), m_key.get(), EVP_sha256(), flags | CMS_CADES))
            throw SigningProblem(QStringLiteral("署名を作れません: %1").arg(openSslReason()));
        Bio data = bytesOf(feed);
        if (!CMS_final(cms.get(), data.get(), nullptr, flags))
            throw SigningProblem(QStringLiteral("署名を作れません: %1").arg(openSslReason()));
        const int size = i2d_CMS_ContentInfo(cms.get(), nullptr);
        QByteArray der(size, '\0');
        auto *at = reinterpret_cast<unsigned char *>(der.data());
        i2d_CMS_ContentInfo(cms.get(), &at);
        return der;
    }

private:
    Key m_key;
    Cert m_cert;
    Certs m_chain;
};

} // namespace

std::unique_ptr<Signer> signerFromPkcs12(const QByteArray &pkcs12, const QString &password) {
    const unsigned char *at = reinterpret_cast<const unsigned char *>(pkcs12.constData());
    P12 p12(d2i_PKCS12(nullptr, &at, long(pkcs12.size())));
    if (!p12)
        throw SigningProblem(QStringLiteral("PKCS#12 のファイルではありません"));
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *chain = nullptr;
    const QByteArray pass = password.toUtf8();
    if (!PKCS12_parse(p12.get(), pass.constData(), &key, &cert, &chain)) {
        ERR_clear_error();
        throw SigningProblem(QStringLiteral("鍵のパスワードが違います"));
    }
    Key k(key);
    Cert c(cert);
    Certs ca(chain);
    if (!k || !c)
        throw SigningProblem(QStringLiteral("ファイルに署名の鍵と証明書がありません"));
    if (X509_cmp_current_time(X509_get0_notAfter(c.get())) < 0)
        throw SigningProblem(QStringLiteral("証明書（%1）の有効期限が切れています").arg(subjectOf(c.get())));
    if (X509_cmp_current_time(X509_get0_notBefore(c.get())) > 0)
        throw SigningProblem(QStringLiteral("証明書（%1）はまだ有効ではありません").arg(subjectOf(c.get())));
    // A certificate that names its uses must allow signing.
    const uint32_t usage = X509_get_key_usage(c.get());
    if (usage != UINT32_MAX && !(usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)))
        throw SigningProblem(QStringLiteral("証明書（%1）の鍵は署名に使えません").arg(subjectOf(c.get())));
    return std::make_unique<Pkcs12Signer>(std::move(k), std::move(c), std::move(ca));
}

Checked check(const QByteArray &cms, const std::function<void(const std::function<void(const QByteArray &)> &)> &feed,
              const QByteArray &trustedPem) {
    Checked result;
    const unsigned char *at = reinterpret_cast<const unsigned char *>(cms.constData());
    Cms info(d2i_CMS_ContentInfo(nullptr, &at, long(cms.size())));
    if (!info) {
        result.problem = QStringLiteral("署名のデータを読めません");
        ERR_clear_error();
        return result;
    }
    {
        Bio data = bytesOf(feed);
        result.valid = CMS_verify(info.get(), nullptr, nullptr, data.get(), nullptr,
                                  CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
        // The signer's certificate is known once the signature was matched with it.
        if (STACK_OF(X509) *signers = CMS_get0_signers(info.get())) {
            if (sk_X509_num(signers) > 0)
                result.signer = subjectOf(sk_X509_value(signers, 0));
            sk_X509_free(signers);
        }
        if (!result.valid) {
            result.problem = QStringLiteral("署名が文書のバイトと合いません（署名の後に変えられています）: %1").arg(openSslReason());
            return result;
        }
    }
    Store store(X509_STORE_new());
    X509_STORE_set_default_paths(store.get());
    if (!trustedPem.isEmpty()) {
        Bio pem(BIO_new_mem_buf(trustedPem.constData(), int(trustedPem.size())));
        while (X509 *cert = PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store.get(), cert);
            X509_free(cert);
        }
        ERR_clear_error();
    }
    // Signatures outlive their certificates: the chain is checked as of the
    // signing, by the certificates' purpose of signing documents.
    X509_VERIFY_PARAM *param = X509_STORE_get0_param(store.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);
    Bio data = bytesOf(feed);
    result.trusted = CMS_verify(info.get(), nullptr, store.get(), data.get(), nullptr, CMS_BINARY) == 1;
    if (!result.trusted)
        result.problem = QStringLiteral("署名者の証明書を信頼できません: %1").arg(openSslReason());
    return result;
}

} // namespace signing
