#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

#include <openssl/asn1.h>
#include <openssl/x509.h>

namespace signing {

// What a certificate says of itself, read by OpenSSL.
struct CertificateFacts {
    QString subject;
    QString issuer;
    QDateTime notAfter;
};

// The first certificate of `bytes` (PEM, or one DER certificate); nothing
// when they hold none.
std::optional<CertificateFacts> certificateFacts(const QByteArray &bytes);

// A name as people read it ("CN=佐藤 一郎, O=…").
QString nameText(const X509_NAME *name);
// A certificate's or a token's time, in UTC; invalid when there is none.
QDateTime timeOf(const ASN1_TIME *time);

} // namespace signing
