#include "signing/signer.h"

#include "keysigner.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <QStringList>

// A PKCS#12 file's key, whatever ciphers its exporter chose.
namespace signing {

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
    return std::make_unique<KeySigner>(std::move(k), std::move(c), std::move(ca));
}

} // namespace signing
