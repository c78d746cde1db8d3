#include "signing/cms.h"

#include "openssldata.h"
#include "timestamptoken.h"
#include "truststore.h"

#include <openssl/err.h>

// A signature as a document carries it, checked: its bytes, its signer, its time stamp, revocation.
namespace signing {

namespace {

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

} // namespace signing
