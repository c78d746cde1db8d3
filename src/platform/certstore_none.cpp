/*
 * Serves systems without a certificate store: the list is empty and signing always throws
 * PlatformError.
 */
#include "certstore.h"

#include "error.h"

namespace platform {

bool hasCertificateStore() { return false; }

QList<StoreCertificate> storeCertificates() { return {}; }

QByteArray signDigestInStore(const QByteArray &, const QByteArray &, bool) {
    throw PlatformError(QStringLiteral("このシステムには証明書ストアがありません"));
}

} // namespace platform
