/*
 * Builds the OpenSSL stores that certificate chains are checked against. One system store is
 * filled on first use and shared; added PEM certificates get a second store, copied from it and
 * cached until different PEM text comes. Callers receive a counted reference to either.
 */
#include "truststore.h"

#include "platform/trustedroots.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <mutex>

// The certificates signatures and time stamps are trusted by.
namespace signing {

namespace {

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

} // namespace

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
        // Lookups on other threads may add folder certificates to this same list, so it is walked
        // under the store's lock.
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
        // Folder certificates load only when a chain needs them, so the copied objects may lack
        // them.
        if (X509_LOOKUP *folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()))
            X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
        Bio pem(BIO_new_mem_buf(trustedPem.constData(), int(trustedPem.size())));
        while (X509 *cert = PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
        X509_VERIFY_PARAM_set_purpose(X509_STORE_get0_param(store), X509_PURPOSE_ANY);
        // Running out of PEM blocks leaves an error queued, which later OpenSSL calls could seem
        // to have raised.
        ERR_clear_error();
        // Drops only the cache's reference: a store handed out earlier lives until its holder
        // releases it.
        X509_STORE_free(last);
        last = store;
        lastPem = trustedPem;
    }
    // Taken under the guard, or another thread could replace and free the store first.
    X509_STORE_up_ref(last);
    return Store(last);
}

} // namespace signing
