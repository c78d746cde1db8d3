#include "signatures.h"

#include "pageitems.h"
#include "qpdfglue.h"
#include "platform/httppost.h"
#include "signing/cms.h"
#include "signing/signer.h"
#include "signing/timestamp.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace pdfstamp {

namespace {

// What the authority's failure to answer is, in the words of the one who asked it.
QString authorityFailure(const QString &url, const platform::HttpFailure &failure) {
    using Kind = platform::HttpFailure::Kind;
    switch (failure.kind) {
    case Kind::TimedOut:
        return QStringLiteral("時刻認証局 %1 が %2 秒以内に答えませんでした").arg(url, failure.detail);
    case Kind::TooLarge:
        return QStringLiteral("時刻認証局の") + failure.message(); // 答えが大きすぎます（1 MiB まで）
    case Kind::Redirected: // 別のところ（…）へ転送されました。転送には従いません
        return QStringLiteral("時刻認証局 %1 から%2").arg(url, failure.message());
    case Kind::RedirectLoop: // 転送が続きすぎます（…）
        return QStringLiteral("時刻認証局 %1 の%2").arg(url, failure.message());
    case Kind::Status:
        return QStringLiteral("時刻認証局が HTTP %1 を返しました（%2）").arg(failure.detail, url);
    case Kind::ContentType:
        return QStringLiteral("時刻認証局の答えが時刻認証ではありません（Content-Type: %1）").arg(failure.detail);
    case Kind::Unreachable:
        break;
    }
    return QStringLiteral("時刻認証局 %1 に届きません: %2").arg(url, failure.message());
}

// Whose a time stamp's failure is, as the PDF module's callers act on it.
PdfProblem::AuthorityFault authorityFaultOf(signing::SigningProblem::Why why) {
    using Why = signing::SigningProblem::Why;
    using Fault = PdfProblem::AuthorityFault;
    switch (why) {
    case Why::AuthorityFailed: return Fault::Failed;
    case Why::Untrusted: return Fault::Untrusted;
    case Why::Other: // the token could not be put into the signature
    case Why::WrongPassword:
    case Why::NotPkcs12:
    case Why::UnreadableCipher:
    case Why::NoKey:
    case Why::Certificate:
    case Why::Token: break;
    }
    return Fault::None;
}

// The CMS with a time-stamp token from the authority `signing` names, asked
// over HTTP (RFC 3161: application/timestamp-query), its whole answer
// waited for at most its timeout and 1 MiB at most, the authority one the
// system or `signing` trusts.
QByteArray timeStamped(const QByteArray &cms, const SealSigning &signing) {
    const QString &url = signing.timeStampUrl;
    const auto ask = [&](const QByteArray &query) {
        platform::HttpLimits limits;
        limits.deadlineMs = signing.timeStampTimeoutMs;
        limits.answerTypes = {QStringLiteral("application/timestamp-reply"), QStringLiteral("application/timestamp-response")};
        try {
            return platform::httpPost(url, QStringLiteral("application/timestamp-query"), query, limits);
        } catch (const platform::HttpFailure &failure) {
            throw signing::SigningProblem(signing::SigningProblem::Why::AuthorityFailed, authorityFailure(url, failure));
        } catch (const platform::PlatformError &error) {
            throw signing::SigningProblem(signing::SigningProblem::Why::AuthorityFailed,
                                          QStringLiteral("時刻認証局 %1 に届きません: %2").arg(url, error.message()));
        }
    };
    try {
        return signing::withTimeStamp(cms, ask, signing.timeStampTrustedPem);
    } catch (const signing::SigningProblem &problem) {
        throw PdfProblem(authorityFaultOf(problem.why), problem.message());
    }
}

// Why a key was refused, as the PDF module's callers act on it.
PdfProblem::KeyFault keyFaultOf(signing::SigningProblem::Why why) {
    using Why = signing::SigningProblem::Why;
    using Fault = PdfProblem::KeyFault;
    switch (why) {
    case Why::WrongPassword: return Fault::WrongPassword;
    case Why::NotPkcs12: return Fault::NotPkcs12;
    case Why::UnreadableCipher: return Fault::UnreadableCipher;
    case Why::NoKey: return Fault::NoKey;
    case Why::Certificate: return Fault::Certificate;
    case Why::Token: return Fault::Token;
    case Why::AuthorityFailed: // the time stamp's, not the key's: PdfProblem::Kind::TimeStampFailed
    case Why::Untrusted:
    case Why::Other: break;
    }
    return Fault::Other;
}

// The key the seal is signed with: from its file, its token or the system's store.
std::unique_ptr<signing::Signer> signerFor(const SealSigning &signing) {
    try {
        if (signing.storeCertificate)
            return signing::signerFromStore(*signing.storeCertificate);
        if (!signing.keyFile.isEmpty() && signing.pkcs12.isEmpty())
            throw PdfProblem(PdfProblem::KeyFault::KeyFile, QStringLiteral("鍵のファイル %1 は空です").arg(signing.keyFile));
        if (signing.pkcs12.isEmpty() && signing.tokenModule.isEmpty())
            throw PdfProblem(PdfProblem::KeyFault::NoKey, QStringLiteral("署名の鍵がありません"));
        if (signing.pkcs12.isEmpty())
            return signing::signerFromToken(signing.tokenModule, signing.tokenLabel, signing.password, signing.tokenCertificate);
        return signing::signerFromPkcs12(signing.pkcs12, signing.password, signing.keyFile);
    } catch (const signing::SigningProblem &problem) {
        throw PdfProblem(keyFaultOf(problem.why), problem.message());
    }
}

} // namespace

QString openSigner(SealSigning &signing) {
    signing.openedKey = signerFor(signing);
    return signing.openedKey->subject();
}

std::shared_ptr<signing::Signer> openSigningKey(const SealSigning &signing) {
    return signing.openedKey ? signing.openedKey : std::shared_ptr<signing::Signer>(signerFor(signing));
}

QString signerCommonName(const signing::Signer &key) { return key.commonName(); }

std::vector<StoreSigningKey> storeSigningKeys() {
    std::vector<StoreSigningKey> keys;
    for (const signing::StoreKey &key : signing::signingKeysInStore())
        keys.push_back({key.subject, key.issuer, key.thumbprint, key.notAfter});
    return keys;
}

// The update's signature made: the byte range filled in, the original's
// bytes and the update's (but for the CMS's place) signed, the CMS checked
// and put there.
QString signIncrement(QpdfDocument &doc, QByteArray &increment, const SealSigning &signing, const signing::Signer &key) {
    const qsizetype range = increment.indexOf(kByteRangePlaceholder);
    const QByteArray hole = '<' + QByteArray(qsizetype(2 * kSignatureBytes), '0') + '>';
    const qsizetype contents = increment.indexOf(hole);
    if (range < 0 || contents < 0)
        throw PdfProblem(PdfProblem::Kind::WriteFailed, QStringLiteral("署名の場所を書けません"));
    const qint64 start = doc.fileSize() + contents, end = start + hole.size();
    const qint64 total = doc.fileSize() + increment.size();
    QByteArray numbers = QStringLiteral("[0 %1 %2 %3").arg(start).arg(end).arg(total - end).toLatin1();
    numbers += QByteArray(qsizetype(std::strlen(kByteRangePlaceholder)) - numbers.size() - 1, ' ') + ']';
    increment.replace(range, numbers.size(), numbers);
    signing::Signature made;
    try {
        made = key.sign([&](const std::function<void(const QByteArray &)> &take) {
            QIODevice &file = doc.file();
            file.seek(0);
            for (qint64 left = doc.fileSize(); left > 0;) {
                const QByteArray chunk = file.read(std::min<qint64>(left, qint64(1) << 20));
                if (chunk.isEmpty())
                    break;
                take(chunk);
                left -= chunk.size();
            }
            take(increment.left(contents));
            take(increment.mid(contents + hole.size()));
        });
    } catch (const signing::SigningProblem &problem) {
        throw PdfProblem(keyFaultOf(problem.why), problem.message());
    }
    QString unstamped;
    if (!signing.timeStampUrl.isEmpty()) {
        try {
            made.cms = timeStamped(made.cms, signing);
        } catch (const PdfProblem &problem) {
            if (!signing.timeStampOptional || problem.kind != PdfProblem::Kind::TimeStampFailed)
                throw;
            unstamped = QStringLiteral("時刻認証なしで署名しました（%1）").arg(problem.message());
        }
    }
    // What goes into the file is checked as it goes in: a key that signed
    // for another certificate writes nothing.
    try {
        signing::checkBeforeWriting(made.cms, made.contentDigest);
    } catch (const signing::SigningProblem &problem) {
        throw PdfProblem(keyFaultOf(problem.why), problem.message());
    }
    if (qsizetype(made.cms.size()) > qsizetype(kSignatureBytes))
        throw PdfProblem(PdfProblem::Kind::WriteFailed, QStringLiteral("署名が大きすぎます（%1 バイト）").arg(made.cms.size()));
    const QByteArray hex = made.cms.toHex() + QByteArray(qsizetype(2 * kSignatureBytes) - 2 * made.cms.size(), '0');
    increment.replace(contents + 1, hex.size(), hex);
    return unstamped;
}

} // namespace pdfstamp
