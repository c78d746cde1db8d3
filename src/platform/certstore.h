#pragma once

#include <QByteArray>
#include <QList>

// The user's own certificates with their keys, where the system keeps them
// (Windows' certificate store, which reaches smart cards through their
// drivers). The keys never leave it: they sign a digest handed to them.
namespace platform {

struct StoreCertificate {
    QByteArray der;         // the certificate
    QByteArray thumbprint;  // its SHA-1, as Windows shows it (hex, upper case)
    QList<QByteArray> chain; // its issuers as the system finds them, the root last
};

// Whether the system keeps users' certificates and keys in a store (Windows).
bool hasCertificateStore();

// The certificates of the user's personal store ("MY"; SEALDAY_CERT_STORE
// names another) that have a private key. Empty where there is no such
// store (Linux).
QList<StoreCertificate> storeCertificates();

// A SHA-256 digest signed by the key of the store's certificate
// `thumbprint`: RSA PKCS#1 v1.5 (the signature's bytes), or ECDSA (r and s,
// each as long as the key). A smart card's PIN is asked by its driver.
// Throws PlatformError.
QByteArray signDigestInStore(const QByteArray &thumbprint, const QByteArray &sha256, bool rsa);

} // namespace platform
