#include "trust.h"

#include "platform/error.h"
#include "platform/product.h"
#include "platform/settingsstore.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <utility>

namespace cli {

namespace {

const QString kSection = QStringLiteral("Trust");
const QLatin1String kBegin("-----BEGIN CERTIFICATE-----");
const QLatin1String kEnd("-----END CERTIFICATE-----");

QString nameKey(int i) { return QStringLiteral("Name%1").arg(i); }
QString pemKey(int i) { return QStringLiteral("Certificate%1").arg(i); }

// DER bytes armoured as PEM, 64 characters a line.
QString armoured(const QByteArray &der) {
    const QByteArray base64 = der.toBase64();
    QString pem = kBegin + QLatin1Char('\n');
    for (qsizetype at = 0; at < base64.size(); at += 64)
        pem += QString::fromLatin1(base64.mid(at, 64)) + QLatin1Char('\n');
    return pem + kEnd + QLatin1Char('\n');
}

// The length of the DER element at `at` and where its contents start, or
// nothing when its header runs past the end.
std::optional<std::pair<qsizetype, qsizetype>> elementAt(const QByteArray &der, qsizetype at) {
    if (at + 2 > der.size())
        return std::nullopt;
    const uchar first = uchar(der[at + 1]);
    if (first < 0x80)
        return std::pair(qsizetype(first), at + 2);
    const int bytes = first & 0x7f;
    if (bytes < 1 || bytes > 3 || at + 2 + bytes > der.size())
        return std::nullopt;
    qsizetype length = 0;
    for (int i = 0; i < bytes; ++i)
        length = length << 8 | uchar(der[at + 2 + i]);
    return std::pair(length, at + 2 + bytes);
}

// What a certificate's DER starts with: a SEQUENCE spanning the bytes, whose
// first element (the signed part) is a SEQUENCE that starts with the [0]
// version field every current certificate has. That tells a certificate
// from a key, a PKCS#12 file or a request, which start otherwise; OpenSSL
// reads the certificate itself when it checks.
bool looksLikeDerCertificate(const QByteArray &der) {
    if (der.isEmpty() || uchar(der[0]) != 0x30)
        return false;
    const auto outer = elementAt(der, 0);
    if (!outer || outer->second + outer->first != der.size() || outer->second >= der.size() || uchar(der[outer->second]) != 0x30)
        return false;
    const auto signedPart = elementAt(der, outer->second);
    return signedPart && signedPart->second < der.size() && uchar(der[signedPart->second]) == 0xA0;
}

// The DER of one PEM block's body; empty when it is not base64.
QByteArray derOf(QByteArrayView body) {
    QByteArray compact;
    for (char c : body)
        if (!QChar::isSpace(uchar(c)))
            compact += c;
    const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// The subject line tools such as openssl write before a block
// ("subject=CN = SEALDAY Test CA"), if the text before it has one.
QString subjectLineIn(QByteArrayView before) {
    static const QRegularExpression line(QStringLiteral(R"((?:^|\n)\s*subject\s*=\s*([^\r\n]+))"));
    QString found;
    auto matches = line.globalMatch(QString::fromUtf8(before));
    while (matches.hasNext())
        found = matches.next().captured(1).trimmed();
    return found;
}

// How many the section says it holds; none when that is no number of ours.
int storedCount(platform::SettingsStore &store) {
    try {
        return std::clamp(store.readInteger(kSection, QStringLiteral("Count"), 0), 0, kMaxTrustedCertificates);
    } catch (const platform::PlatformError &) {
        return 0;
    }
}

bool readsAsCertificate(const QString &pem) {
    const qsizetype begin = pem.indexOf(kBegin), end = pem.indexOf(kEnd);
    return pem.size() <= kMaxCertificatePemChars && begin >= 0 && end > begin &&
           looksLikeDerCertificate(derOf(pem.mid(begin + kBegin.size(), end - begin - kBegin.size()).toLatin1()));
}

} // namespace

std::vector<TrustedCertificate> certificatesInFile(const QByteArray &bytes, const QString &fileName) {
    std::vector<TrustedCertificate> found;
    const QString shownName = QFileInfo(fileName).fileName();
    if (!bytes.contains(QByteArrayView(kBegin.data(), kBegin.size()))) {
        if (looksLikeDerCertificate(bytes))
            found.push_back({shownName, armoured(bytes)});
        return found;
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype begin = bytes.indexOf(QByteArrayView(kBegin.data(), kBegin.size()), from);
        if (begin < 0)
            break;
        const qsizetype bodyStart = begin + kBegin.size();
        const qsizetype end = bytes.indexOf(QByteArrayView(kEnd.data(), kEnd.size()), bodyStart);
        if (end < 0)
            break;
        const QByteArray der = derOf(QByteArrayView(bytes).sliced(bodyStart, end - bodyStart));
        if (looksLikeDerCertificate(der))
            found.push_back({subjectLineIn(QByteArrayView(bytes).sliced(from, begin - from)), armoured(der)});
        from = end + kEnd.size();
    }
    for (size_t i = 0; i < found.size(); ++i)
        if (found[i].name.isEmpty())
            found[i].name = found.size() == 1 ? shownName : QStringLiteral("%1（%2 番目）").arg(shownName).arg(i + 1);
    return found;
}

std::vector<TrustedCertificate> readTrustedCertificates(platform::SettingsStore &store) {
    std::vector<TrustedCertificate> certificates;
    store.open();
    const int count = storedCount(store);
    for (int i = 1; i <= count; ++i) {
        try {
            TrustedCertificate c{store.readString(kSection, nameKey(i), QString()), store.readString(kSection, pemKey(i), QString())};
            if (readsAsCertificate(c.pem) && std::none_of(certificates.begin(), certificates.end(),
                                                        [&](const TrustedCertificate &kept) { return kept.pem == c.pem; }))
                certificates.push_back(c);
        } catch (const platform::PlatformError &) {
            // Not a text: no certificate of ours.
        }
    }
    store.close();
    return certificates;
}

void writeTrustedCertificates(platform::SettingsStore &store, const std::vector<TrustedCertificate> &certificates) {
    store.open();
    try {
        const int count = std::min(int(certificates.size()), kMaxTrustedCertificates);
        // A certificate removed leaves no text behind, whatever the count said.
        std::vector<int> left;
        const auto holds = [&store](const QString &key) {
            const QString none = QStringLiteral("\n"); // no value of ours is a bare line break
            const QString text = store.readString(kSection, key, none);
            return text != none && !text.isEmpty();
        };
        for (int i = count + 1; i <= kMaxTrustedCertificates; ++i) {
            try {
                if (holds(nameKey(i)) || holds(pemKey(i)))
                    left.push_back(i);
            } catch (const platform::PlatformError &) {
                left.push_back(i);
            }
        }
        store.beginUpdate();
        store.writeInteger(kSection, QStringLiteral("Count"), count);
        for (int i = 1; i <= count; ++i) {
            store.writeString(kSection, nameKey(i), certificates[size_t(i - 1)].name);
            store.writeString(kSection, pemKey(i), certificates[size_t(i - 1)].pem);
        }
        for (int i : left) {
            store.writeString(kSection, nameKey(i), QString());
            store.writeString(kSection, pemKey(i), QString());
        }
        store.commitUpdate();
    } catch (...) {
        store.close();
        throw;
    }
    store.close();
}

QByteArray trustedPem(const std::vector<TrustedCertificate> &certificates) {
    QByteArray pem;
    for (const TrustedCertificate &c : certificates)
        pem += c.pem.toLatin1();
    return pem;
}

QByteArray userTrustedPem() {
    const auto store = platform::createUserSettingsStore(platform::kProductName);
    return trustedPem(readTrustedCertificates(*store));
}

} // namespace cli
