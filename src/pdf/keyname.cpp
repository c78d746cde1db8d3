#include "keyname.h"

#include <QStringList>

namespace pdfstamp {

namespace {
const QString kToken = QStringLiteral("pkcs11:"), kStore = QStringLiteral("store:");
const QString kLabel = QStringLiteral("token="), kCertificate = QStringLiteral("cert=");
} // namespace

QString KeyName::text() const {
    if (kind == Kind::Store)
        return kStore + storeCertificate;
    if (kind == Kind::File)
        return file;
    return kToken + tokenModule + (tokenLabel.isEmpty() ? QString() : QLatin1Char(';') + kLabel + tokenLabel) +
           (tokenCertificate.isEmpty() ? QString() : QLatin1Char(';') + kCertificate + tokenCertificate);
}

std::optional<KeyName> KeyName::parse(const QString &text) {
    KeyName key;
    if (text.startsWith(kStore)) {
        key.kind = Kind::Store;
        key.storeCertificate = text.mid(kStore.size()).trimmed();
    } else if (text.startsWith(kToken)) {
        const QStringList parts = text.mid(kToken.size()).split(QLatin1Char(';'));
        key.kind = Kind::Token;
        key.tokenModule = parts.value(0);
        for (const QString &part : parts.mid(1)) {
            if (part.startsWith(kLabel))
                key.tokenLabel = part.mid(kLabel.size());
            else if (part.startsWith(kCertificate))
                key.tokenCertificate = part.mid(kCertificate.size());
            else
                return std::nullopt;
        }
    } else {
        key.file = text;
    }
    return key;
}

} // namespace pdfstamp
