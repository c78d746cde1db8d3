#pragma once

#include <QByteArray>
#include <QList>

namespace platform {

// The certificates (DER) the system trusts as roots where OpenSSL does not
// find them by itself: the Windows "ROOT" store. Empty on Linux, where
// OpenSSL reads the system's own folder.
QList<QByteArray> trustedRootCertificates();

} // namespace platform
