/*
 * Turns the written name of a signing key into a KeyName and back, and gathers what signing with
 * that key needs. The text's prefix alone decides the kind of key; without a known prefix it is a
 * file path. Once parsed, the name goes to signingFor, which copies store and token names over
 * unchecked and reads only a key file, through readKeyFile. Faults of that file are thrown as
 * PdfProblem.
 */
#include "keyname.h"

#include "pdfdocument.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace pdfstamp {

namespace {
const QString kToken = QStringLiteral("pkcs11:"), kStore = QStringLiteral("store:");
const QString kLabel = QStringLiteral("token="), kCertificate = QStringLiteral("cert=");
} // namespace

// Empty token parts are left out, so parse() reads the text back: module m.so with label A gives
// "pkcs11:m.so;token=A".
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
        // Parts may come in either order, and a repeated one overwrites the earlier. An empty part
        // is refused too: "pkcs11:m.so;" splits into "m.so" and "", and "" has neither prefix.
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

QByteArray readKeyFile(const QString &path, const QString &shown) {
    const auto refuse = [&](const QString &why) {
        return PdfProblem(PdfProblem::KeyFault::KeyFile, QStringLiteral("鍵のファイル %1 %2").arg(shown, why));
    };
    const QFileInfo info(path);
    if (info.isDir())
        throw refuse(QStringLiteral("はフォルダです。鍵のファイル（.p12, .pfx）を選んでください"));
    // Tested before open(), since opening a pipe can block until something writes to it.
    if (info.exists() && !info.isFile())
        throw refuse(QStringLiteral("は普通のファイルではありません（パイプや装置は読みません）"));
    QFile file(path);
    if (!info.exists() || !file.open(QIODevice::ReadOnly))
        throw refuse(QStringLiteral("を開けません"));
    const auto tooBig = [&] {
        return refuse(QStringLiteral("は大きすぎます（鍵のファイルは %1 MiB までです）").arg(kKeyFileLimit >> 20));
    };
    if (file.size() > kKeyFileLimit)
        throw tooBig();
    // One byte more than the limit is asked for, so a file that is too big shows itself without
    // being read whole.
    const QByteArray bytes = file.read(kKeyFileLimit + 1); // a file that grew since
    if (bytes.size() > kKeyFileLimit)
        throw tooBig();
    // An empty result means either an empty file or a failed read; the file's error tells them
    // apart.
    if (bytes.isEmpty())
        throw refuse(file.error() == QFileDevice::NoError ? QStringLiteral("は空です")
                                                          : QStringLiteral("を読めません: %1").arg(file.errorString()));
    return bytes;
}

SealSigning signingFor(const KeyName &key, const QString &filePath) {
    SealSigning signing;
    switch (key.kind) {
    case KeyName::Kind::Store:
        // The store asks for what it needs itself (a smart card's PIN).
        signing.storeCertificate = key.storeCertificate;
        break;
    case KeyName::Kind::Token:
        // Where this is false, the throw comes before any token field is filled.
        if (!kSignsWithTokens)
            throw PdfProblem(PdfProblem::KeyFault::Token,
                             QStringLiteral("この SEALDAY はトークン（PKCS#11）の鍵で署名できません。IC カードの鍵は "
                                            "Windows の証明書ストアから store:拇印 か store:名前 で指定してください"
                                            "（PKCS#12 のファイル .p12、.pfx でも署名できます）"));
        signing.tokenModule = key.tokenModule;
        signing.tokenLabel = key.tokenLabel;
        signing.tokenCertificate = key.tokenCertificate;
        break;
    case KeyName::Kind::File:
        signing.pkcs12 = readKeyFile(filePath, key.file);
        signing.keyFile = key.file;
        break;
    }
    return signing;
}

} // namespace pdfstamp
