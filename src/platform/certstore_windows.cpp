/*
 * Lists the current user's certificates that have a key, and signs SHA-256 digests with those
 * keys. A listing gives each certificate's SHA-1 as upper-case hex; signing takes that text back,
 * finds the certificate again and acquires its key, so no handle is kept between calls. The key's
 * spec then picks the route: CNG for RSA and ECDSA, CryptoAPI for RSA alone. Small holder types
 * release store, certificate and key at the end of their scope, also when an error is thrown. A
 * store that does not open gives an empty list, but a PlatformError when signing.
 */
#include "certstore.h"

#include "error.h"
#include "windowserror.h"

#include <windows.h>
#include <wincrypt.h>
#include <ncrypt.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

class OpenStore {
public:
    // Read only, and only a store that is there: never one made by asking.
    OpenStore() {
        // Unset and empty count the same here: both lead to "MY".
        const QString named = qEnvironmentVariable("SEALDAY_CERT_STORE");
        const std::wstring name = (named.isEmpty() ? QStringLiteral("MY") : named).toStdWString();
        m_store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG,
                                name.c_str());
    }
    ~OpenStore() {
        if (m_store)
            CertCloseStore(m_store, 0);
    }
    // A copy would close the same store handle a second time.
    OpenStore(const OpenStore &) = delete;
    OpenStore &operator=(const OpenStore &) = delete;
    HCERTSTORE get() const { return m_store; }

private:
    HCERTSTORE m_store = nullptr;
};

QByteArray bytesOf(PCCERT_CONTEXT cert) {
    return QByteArray(reinterpret_cast<const char *>(cert->pbCertEncoded), qsizetype(cert->cbCertEncoded));
}

// Reads a property in two calls, the first for its size and the second for its bytes. Empty means
// that it is absent, has no bytes or could not be read; callers don't tell these apart.
std::vector<BYTE> property(PCCERT_CONTEXT cert, DWORD id) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, id, nullptr, &size) || size == 0)
        return {};
    std::vector<BYTE> value(size);
    if (!CertGetCertificateContextProperty(cert, id, value.data(), &size))
        return {};
    value.resize(size);
    return value;
}

// The issuers as Windows finds them, from what it has: no fetching while signing.
QList<QByteArray> chainOf(PCCERT_CONTEXT cert) {
    QList<QByteArray> chain;
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT context = nullptr;
    if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL,
                                 nullptr, &context))
        return chain;
    // Element 0 is the certificate itself, so the issuers start at 1: a chain of certificate,
    // intermediate and root appends two entries, a self-signed certificate none. The bytes are
    // copied, so they outlast the context freed below.
    if (context->cChain > 0)
        for (DWORD i = 1; i < context->rgpChain[0]->cElement; ++i)
            chain.append(bytesOf(context->rgpChain[0]->rgpElement[i]->pCertContext));
    CertFreeCertificateChain(context);
    return chain;
}

// Owns the context and frees it once; null, from a search that found nothing, is allowed.
struct HeldCertificate {
    PCCERT_CONTEXT context;
    ~HeldCertificate() {
        if (context)
            CertFreeCertificateContext(context);
    }
};

// A certificate's private key, let go as Windows asks.
struct HeldKey {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD spec = 0;
    // Set by Windows when the key is acquired; while it is FALSE the handle is not ours to
    // release.
    BOOL mustFree = FALSE;
    ~HeldKey() {
        if (!mustFree)
            return;
        // The spec tells which API the handle belongs to, and each has its own release function.
        if (spec == CERT_NCRYPT_KEY_SPEC)
            NCryptFreeObject(handle);
        else
            CryptReleaseContext(handle, 0);
    }
};

[[noreturn]] void fail(const QString &what, unsigned long code) {
    throw PlatformError(QStringLiteral("%1: %2").arg(what, windowsErrorText(code)));
}

QByteArray signWithCng(NCRYPT_KEY_HANDLE key, const QByteArray &sha256, bool rsa) {
    BCRYPT_PKCS1_PADDING_INFO padding = {BCRYPT_SHA256_ALGORITHM};
    auto *digest = reinterpret_cast<PBYTE>(const_cast<char *>(sha256.constData()));
    DWORD size = 0;
    // The first call only asks for the signature's size. RSA passes the PKCS#1 padding with its
    // hash name; ECDSA takes no padding, so both the pointer and the flag are left out.
    SECURITY_STATUS status = NCryptSignHash(key, rsa ? &padding : nullptr, digest, DWORD(sha256.size()), nullptr, 0, &size,
                                            rsa ? BCRYPT_PAD_PKCS1 : 0);
    QByteArray signature(qsizetype(size), '\0');
    if (status == ERROR_SUCCESS)
        status = NCryptSignHash(key, rsa ? &padding : nullptr, digest, DWORD(sha256.size()),
                                reinterpret_cast<PBYTE>(signature.data()), size, &size, rsa ? BCRYPT_PAD_PKCS1 : 0);
    if (status != ERROR_SUCCESS)
        fail(QStringLiteral("証明書ストアの鍵で署名できません"), static_cast<unsigned long>(status));
    // The size asked for beforehand may be an upper bound; the second call sets the bytes really
    // written.
    signature.resize(qsizetype(size));
    return signature;
}

// An older provider's key (CryptoAPI): SHA-256 needs the AES provider,
// which reaches the same key container.
QByteArray signWithCapi(HCRYPTPROV provider, PCCERT_CONTEXT cert, DWORD keySpec, const QByteArray &sha256) {
    HCRYPTHASH hash = 0;
    HCRYPTPROV aes = 0;
    // Creating the hash doubles as the test of whether this provider knows SHA-256. If not, the
    // key's container is opened again through the AES provider, in the machine's key set when the
    // key lives there.
    if (!CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        const std::vector<BYTE> info = property(cert, CERT_KEY_PROV_INFO_PROP_ID);
        const auto *key = reinterpret_cast<const CRYPT_KEY_PROV_INFO *>(info.data());
        if (info.empty() || !CryptAcquireContextW(&aes, key->pwszContainerName, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                                  key->dwFlags & CRYPT_MACHINE_KEYSET) ||
            !CryptCreateHash(aes, CALG_SHA_256, 0, 0, &hash))
            fail(QStringLiteral("証明書ストアの鍵で SHA-256 の署名ができません"), GetLastError());
    }
    QByteArray signature;
    unsigned long error = 0;
    // Sets the finished digest as the hash's value; feeding it in as data would hash it a second
    // time.
    if (CryptSetHashParam(hash, HP_HASHVAL, reinterpret_cast<const BYTE *>(sha256.constData()), 0)) {
        // The certificate's key spec, or, where it names neither, whichever the container holds.
        std::vector<DWORD> specs{keySpec, AT_SIGNATURE, AT_KEYEXCHANGE};
        // With a key spec of 0, the first entry is skipped and the signature key is tried before
        // the exchange key. The loop stops at the first signature made.
        for (const DWORD spec : specs) {
            if (spec != AT_SIGNATURE && spec != AT_KEYEXCHANGE)
                continue;
            DWORD size = 0;
            if (CryptSignHashW(hash, spec, nullptr, 0, nullptr, &size)) {
                signature.resize(qsizetype(size));
                if (CryptSignHashW(hash, spec, nullptr, 0, reinterpret_cast<BYTE *>(signature.data()), &size)) {
                    signature.resize(qsizetype(size));
                    std::reverse(signature.begin(), signature.end()); // CryptoAPI writes it little-endian
                    break;
                }
            }
            signature.clear();
            error = GetLastError();
        }
    } else {
        error = GetLastError();
    }
    // The hash goes before the provider it was created in.
    CryptDestroyHash(hash);
    if (aes)
        CryptReleaseContext(aes, 0);
    if (signature.isEmpty())
        fail(QStringLiteral("証明書ストアの鍵で署名できません"), error);
    return signature;
}

} // namespace

bool hasCertificateStore() { return true; }

QList<StoreCertificate> storeCertificates() {
    QList<StoreCertificate> found;
    const OpenStore store;
    if (!store.get())
        return found;
    // Each call frees the context passed in and returns the next one, so the loop must not free
    // `cert` itself, and a context is valid only within its own round.
    for (PCCERT_CONTEXT cert = nullptr; (cert = CertEnumCertificatesInStore(store.get(), cert));) {
        if (property(cert, CERT_KEY_PROV_INFO_PROP_ID).empty())
            continue; // no key of the user's
        const std::vector<BYTE> sha1 = property(cert, CERT_SHA1_HASH_PROP_ID);
        found.append({bytesOf(cert),
                      QByteArray(reinterpret_cast<const char *>(sha1.data()), qsizetype(sha1.size())).toHex().toUpper(),
                      chainOf(cert)});
    }
    return found;
}

QByteArray signDigestInStore(const QByteArray &thumbprint, const QByteArray &sha256, bool rsa) {
    // Declared before the certificate and the key, so the store is closed after both are released.
    const OpenStore store;
    QByteArray sha1 = QByteArray::fromHex(thumbprint);
    CRYPT_HASH_BLOB blob = {DWORD(sha1.size()), reinterpret_cast<BYTE *>(sha1.data())};
    const HeldCertificate cert{
        store.get() ? CertFindCertificateInStore(store.get(), kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr) : nullptr};
    if (!cert.context)
        throw PlatformError(QStringLiteral("証明書ストアに証明書（拇印 %1）がありません").arg(QString::fromLatin1(thumbprint)));
    HeldKey key;
    // The flag also admits CNG keys; without it only CryptoAPI keys could be acquired. The spec
    // filled in here decides the route below.
    if (!CryptAcquireCertificatePrivateKey(cert.context, CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG, nullptr, &key.handle, &key.spec,
                                           &key.mustFree))
        fail(QStringLiteral("証明書ストアの鍵を使えません"), GetLastError());
    if (key.spec == CERT_NCRYPT_KEY_SPEC)
        return signWithCng(key.handle, sha256, rsa);
    if (!rsa)
        throw PlatformError(QStringLiteral("証明書ストアのこの鍵（CryptoAPI の楕円曲線）では署名できません"));
    return signWithCapi(key.handle, cert.context, key.spec, sha256);
}

} // namespace platform
