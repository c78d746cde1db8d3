#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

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

} // namespace signing
