/*
 * Makes OpenSSL keys that hold a certificate's public half and pass each signing to a DigestSigner
 * callback. delegatedKeyFor installs an RSA or EC method and attaches the callback to the key;
 * when OpenSSL signs, delegatedRsaSign or delegatedEcSign finds the callback again and runs it
 * through delegateSigns. Those C functions can report only 0, so the reason travels in
 * thread-local variables that DelegatedSigner::sign clears before signing and reads after a
 * failure. This works only while OpenSSL calls back on the thread that called sign.
 */
#include "delegatedkey.h"

#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <cstring>

// Keys that sign elsewhere, as OpenSSL keys whose signing is handed on.
namespace signing {

namespace {

// OpenSSL takes such keys as it takes a token's (libp11's work the same way),
// through the RSA and EC key methods that OpenSSL 3 keeps as deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Why the key did not sign, past OpenSSL's C callbacks.
thread_local QString delegateFailure;
// Has meaning only while delegateFailure is not empty, since sign() clears the text alone.
thread_local SigningProblem::Why delegateWhy = SigningProblem::Why::Other;

// OpenSSL runs this for RSA and EC keys freed after the index was registered, also for those
// without a callback; deleting null then does nothing.
void freeDigestSigner(void *, void *held, CRYPTO_EX_DATA *, int, long, void *) { delete static_cast<DigestSigner *>(held); }

// Where the key keeps its callback, freed with the key.
int digestSignerIndex(bool rsa) {
    // RSA and EC keys number their extra data separately, so the two indexes are not
    // interchangeable. Each is registered once for the whole process.
    static const int rsaIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, freeDigestSigner);
    static const int ecIndex = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, freeDigestSigner);
    return rsa ? rsaIndex : ecIndex;
}

// The callback signs, or the reason is kept; false then.
bool delegateSigns(const DigestSigner *sign, const unsigned char *digest, unsigned int size, bool rsa, QByteArray &signature) {
    try {
        // A SHA-256 digest is 32 bytes. Throwing here lets the handler below record this reason
        // like one from the callback, and no exception of these kinds unwinds through OpenSSL's C
        // frames.
        if (!sign || size != 32)
            throw platform::PlatformError(QStringLiteral("証明書ストアの鍵は SHA-256 だけを署名します"));
        signature = (*sign)(QByteArray(reinterpret_cast<const char *>(digest), int(size)), rsa);
        return true;
    } catch (const SigningProblem &problem) {
        delegateFailure = problem.message();
        delegateWhy = problem.why;
        return false;
    } catch (const platform::PlatformError &error) {
        delegateFailure = error.message();
        delegateWhy = SigningProblem::Why::Other;
        return false;
    }
}

int delegatedRsaSign(int type, const unsigned char *digest, unsigned int size, unsigned char *out, unsigned int *outSize,
                     const RSA *rsa) {
    QByteArray signature;
    // The type is tested first, so the callback is not asked to sign any other digest. OpenSSL's
    // buffer holds RSA_size bytes, 256 for a 2048-bit key, and a longer signature must not reach
    // the memcpy.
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
    // The sign is checked before the cast, which would turn a negative size into a huge one. An
    // odd length cannot be split into r and s.
    if (size < 0 ||
        !delegateSigns(static_cast<const DigestSigner *>(EC_KEY_get_ex_data(ec, digestSignerIndex(false))), digest, unsigned(size), false, rs) ||
        rs.isEmpty() || rs.size() % 2)
        return 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(rs.constData());
    ECDSA_SIG *sig = ECDSA_SIG_new();
    // For a P-256 key the 64 bytes split into r at 0 to 31 and s at 32 to 63. ECDSA_SIG_set0 takes
    // over both numbers, so freeing `sig` frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(bytes, int(rs.size() / 2), nullptr), BN_bin2bn(bytes + rs.size() / 2, int(rs.size() / 2), nullptr));
    // OpenSSL expects DER here, not the bare r and s. The first call only measures, as the length
    // varies with the values: at most 72 bytes for P-256, which is what ECDSA_size allows for.
    const int length = i2d_ECDSA_SIG(sig, nullptr);
    const bool fits = length > 0 && length <= ECDSA_size(ec);
    if (fits)
        *outSize = unsigned(i2d_ECDSA_SIG(sig, &out));
    ECDSA_SIG_free(sig);
    return fits ? 1 : 0;
}

} // namespace

// The certificate's public key, signing through `sign`.
Key delegatedKeyFor(X509 *cert, DigestSigner sign) {
    EVP_PKEY *pub = X509_get0_pubkey(cert);
    Key key(EVP_PKEY_new());
    if (pub && EVP_PKEY_get_base_id(pub) == EVP_PKEY_RSA) {
        // One method shared by the RSA keys made here and never freed, since keys point to it. As
        // a copy of OpenSSL's own, it changes signing and leaves the public operations as they
        // were.
        static RSA_METHOD *method = [] {
            RSA_METHOD *m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
            RSA_meth_set1_name(m, "SEALDAY delegated key");
            RSA_meth_set_sign(m, delegatedRsaSign);
            return m;
        }();
        // A copy, so that the certificate's own key keeps its usual method.
        RSA *rsa = RSAPublicKey_dup(EVP_PKEY_get0_RSA(pub));
        RSA_set_method(rsa, method);
        // The key now owns the callback; freeDigestSigner deletes it when the RSA object goes.
        RSA_set_ex_data(rsa, digestSignerIndex(true), new DigestSigner(std::move(sign)));
        EVP_PKEY_assign_RSA(key.get(), rsa);
        return key;
    }
    if (pub && EVP_PKEY_get_base_id(pub) == EVP_PKEY_EC) {
        static EC_KEY_METHOD *method = [] {
            EC_KEY_METHOD *m = EC_KEY_METHOD_new(EC_KEY_get_default_method());
            int (*setup)(EC_KEY *, BN_CTX *, BIGNUM **, BIGNUM **) = nullptr;
            ECDSA_SIG *(*sign)(const unsigned char *, int, const BIGNUM *, const BIGNUM *, EC_KEY *) = nullptr;
            // Reads the two other signing functions so that they can be put back unchanged;
            // EC_KEY_METHOD_set_sign replaces all three at once.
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
    throw SigningProblem(SigningProblem::Why::Certificate, QStringLiteral("証明書（%1）の鍵の種類では署名できません（RSA か楕円曲線の鍵にしてください）").arg(subjectOf(cert)));
}
#pragma GCC diagnostic pop

Signature DelegatedSigner::sign(const std::function<void(const std::function<void(const QByteArray &)> &)> &feed) const {
    // Without this, a reason left by an earlier signing on this thread would be blamed for a new
    // failure.
    delegateFailure.clear();
    try {
        return KeySigner::sign(feed);
    } catch (const SigningProblem &) {
        // No reason kept means that the failure arose outside the callback, so the original
        // exception goes on unchanged.
        if (delegateFailure.isEmpty())
            throw;
        throw SigningProblem(delegateWhy, delegateFailure);
    }
}

} // namespace signing
