#include "trustedroots.h"

#include <windows.h>
#include <wincrypt.h>

namespace platform {

// The user's view of the roots: the machine's and the user's own, and those
// Windows fetches on demand once they were needed.
QList<QByteArray> trustedRootCertificates() {
    QList<QByteArray> roots;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return roots;
    for (PCCERT_CONTEXT cert = nullptr; (cert = CertEnumCertificatesInStore(store, cert));)
        roots.append(QByteArray(reinterpret_cast<const char *>(cert->pbCertEncoded), qsizetype(cert->cbCertEncoded)));
    CertCloseStore(store, 0);
    return roots;
}

} // namespace platform
