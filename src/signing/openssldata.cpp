/*
 * Turns OpenSSL's names, strings and CMS objects into Qt values, and DER bytes back into objects.
 * The parsers answer bad input with null and leave OpenSSL's errors queued, so openSslReason can
 * still tell why if it is called before anything clears the queue.
 */
#include "openssldata.h"

#include "certificates.h"

#include <openssl/err.h>

namespace signing {

QString openSslReason() {
    const unsigned long code = ERR_peek_last_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return QString::fromLatin1(text);
}

QString subjectOf(X509 *cert) { return cert ? nameText(X509_get_subject_name(cert)) : QString(); }
QString issuerOf(X509 *cert) { return cert ? nameText(X509_get_issuer_name(cert)) : QString(); }

QString commonNameOf(X509 *cert) {
    const X509_NAME *name = X509_get_subject_name(cert);
    int last = -1;
    // Each search starts after the index given, hence -1 at first. With common names at 1 and 3,
    // `at` runs 1, 3, -1 and `last` ends as 3.
    for (int at = -1; (at = X509_NAME_get_index_by_NID(name, NID_commonName, at)) >= 0;)
        last = at;
    if (last < 0)
        return {};
    unsigned char *utf8 = nullptr;
    // A negative size means the conversion failed; `utf8` is then still null, which OPENSSL_free
    // accepts.
    const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, last)));
    const QString text = size >= 0 ? QString::fromUtf8(reinterpret_cast<const char *>(utf8), size) : QString();
    OPENSSL_free(utf8);
    return text;
}

QByteArray bytesOf(const ASN1_STRING *string) {
    return string ? QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(string)), ASN1_STRING_length(string))
                  : QByteArray();
}

QByteArray derOf(CMS_ContentInfo *cms) {
    const int size = i2d_CMS_ContentInfo(cms, nullptr);
    if (size <= 0)
        return {};
    QByteArray der(size, '\0');
    // i2d moves the pointer it is given past what it wrote, so it gets one of its own.
    auto *at = reinterpret_cast<unsigned char *>(der.data());
    i2d_CMS_ContentInfo(cms, &at);
    return der;
}

Cms cmsOf(const QByteArray &der) {
    const auto *at = reinterpret_cast<const unsigned char *>(der.constData());
    return Cms(d2i_CMS_ContentInfo(nullptr, &at, long(der.size())));
}

Cert certificateOf(const QByteArray &der) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    return Cert(d2i_X509(nullptr, &bytes, long(der.size())));
}

CMS_SignerInfo *firstSigner(CMS_ContentInfo *cms) {
    // The signer belongs to `cms` and must not be freed or used after it.
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
    return signers && sk_CMS_SignerInfo_num(signers) > 0 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
}

} // namespace signing
