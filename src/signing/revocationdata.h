#pragma once

#include "openssldata.h"

#include "signing/revocation.h"

#include <openssl/ocsp.h>

#include <optional>

// What revocation's parts share: OCSP answers and CRLs as OpenSSL holds
// them, and what one says of a certificate.
namespace signing {

using OcspResponse = std::unique_ptr<OCSP_RESPONSE, Deleter<OCSP_RESPONSE, OCSP_RESPONSE_free>>;
using OcspBasic = std::unique_ptr<OCSP_BASICRESP, Deleter<OCSP_BASICRESP, OCSP_BASICRESP_free>>;
using OcspRequest = std::unique_ptr<OCSP_REQUEST, Deleter<OCSP_REQUEST, OCSP_REQUEST_free>>;
using OcspId = std::unique_ptr<OCSP_CERTID, Deleter<OCSP_CERTID, OCSP_CERTID_free>>;
using Crl = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;

// Clocks of responders and of this machine differ a little.
constexpr int kLeewaySeconds = 300;

template <typename T, typename O> QByteArray derOf(int (*encode)(T *, unsigned char **), O *object) {
    const int size = encode(object, nullptr);
    if (size <= 0)
        return {};
    QByteArray der(size, '\0');
    auto *at = reinterpret_cast<unsigned char *>(der.data());
    encode(object, &at);
    return der;
}

OcspResponse ocspResponseOf(const QByteArray &der);
// A CRL in DER, or in PEM as some servers hand it out.
Crl crlOf(const QByteArray &bytes);

QString timeText(const QDateTime &time);
// Whether an answer's times make sense: made before now (a little leeway
// for clocks), its next update not before it, and, for an answer asked
// just now, not out of date.
QString timesProblem(const QDateTime &thisUpdate, const QDateTime &nextUpdate, bool current);

// An answer that holds: good or revoked.
bool decided(const CertificateStatus &status);

// What an OCSP answer says of `cert`; nothing when it has no entry for it.
std::optional<CertificateStatus> ocspStatus(OCSP_BASICRESP *basic, X509 *cert, X509 *issuer, STACK_OF(X509) * others,
                                            bool current);
// What a CRL says of `cert`; nothing when it is not its issuer's (or is a delta CRL).
std::optional<CertificateStatus> crlStatus(X509_CRL *crl, X509 *cert, X509 *issuer, bool current);

// Where a certificate says its status may be asked: its OCSP responders, its CRLs' distribution points.
QStringList ocspUrlsOf(X509 *cert);
QStringList crlUrlsOf(X509 *cert);

} // namespace signing
