#include "certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace signing {

namespace {

QString nameText(const X509_NAME *name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return QString::fromUtf8(data, int(size));
}

} // namespace

std::optional<CertificateFacts> certificateFacts(const QByteArray &bytes) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(bytes.constData(), int(bytes.size())), &BIO_free);
    X509 *cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
    if (!cert) {
        const auto *der = reinterpret_cast<const unsigned char *>(bytes.constData());
        cert = d2i_X509(nullptr, &der, long(bytes.size()));
    }
    ERR_clear_error();
    if (!cert)
        return std::nullopt;
    std::unique_ptr<X509, decltype(&X509_free)> held(cert, &X509_free);
    CertificateFacts facts{nameText(X509_get_subject_name(cert)), nameText(X509_get_issuer_name(cert)), {}};
    struct tm t = {};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &t))
        facts.notAfter = QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), QTime(t.tm_hour, t.tm_min, t.tm_sec), Qt::UTC);
    return facts;
}

} // namespace signing
