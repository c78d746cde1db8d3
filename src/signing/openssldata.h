#pragma once

// OpenSSL's objects held by unique_ptr, each freed by its own function, and
// the few readings of them every part of signing shares.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <QByteArray>
#include <QString>

#include <memory>

namespace signing {

template <typename T, void (*Free)(T *)> struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using P12 = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
inline void freeCerts(STACK_OF(X509) *certs) { sk_X509_pop_free(certs, X509_free); }
using Certs = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCerts>>;

// What OpenSSL said last, in its words; its error queue emptied.
QString openSslReason();

// A certificate's subject and issuer as people read them; empty for none.
QString subjectOf(X509 *cert);
QString issuerOf(X509 *cert);
// The certificate's common name, the most specific one when it has several.
QString commonNameOf(X509 *cert);

QByteArray bytesOf(const ASN1_STRING *string);
// A CMS as DER, empty when it cannot be encoded; and back, null when the bytes are none.
QByteArray derOf(CMS_ContentInfo *cms);
Cms cmsOf(const QByteArray &der);
Cert certificateOf(const QByteArray &der);
CMS_SignerInfo *firstSigner(CMS_ContentInfo *cms);

} // namespace signing
