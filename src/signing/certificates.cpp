/*
 * Turns certificate bytes into plain Qt values: they are parsed as PEM first and as DER if that
 * fails, then both names and the expiry are copied out before the OpenSSL object is freed.
 */
#include "certificates.h"

#include "openssldata.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace signing {

QString nameText(const X509_NAME *name) {
    Bio out(BIO_new(BIO_s_mem()));
    // Without the MSB escape, non-ASCII letters stay UTF-8, as the decoding below needs, instead
    // of becoming \XX pairs.
    X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return QString::fromUtf8(data, int(size));
}

QDateTime timeOf(const ASN1_TIME *time) {
    struct tm t = {};
    if (!time || !ASN1_TIME_to_tm(time, &t))
        return {};
    // tm counts years from 1900 and months from 0: 125 and 2 give March 2025.
    return QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), QTime(t.tm_hour, t.tm_min, t.tm_sec), Qt::UTC);
}

std::optional<CertificateFacts> certificateFacts(const QByteArray &bytes) {
    Bio in(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    X509 *cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
    if (!cert) {
        const auto *der = reinterpret_cast<const unsigned char *>(bytes.constData());
        cert = d2i_X509(nullptr, &der, long(bytes.size()));
    }
    // A failed PEM attempt leaves errors queued even when DER then succeeds; a later reader of the
    // queue would take them for its own.
    ERR_clear_error();
    if (!cert)
        return std::nullopt;
    const Cert held(cert);
    return CertificateFacts{nameText(X509_get_subject_name(cert)), nameText(X509_get_issuer_name(cert)),
                            timeOf(X509_get0_notAfter(cert))};
}

} // namespace signing
