#include "signatures.h"

#include "pageitems.h"
#include "qpdfglue.h"
#include "platform/httppost.h"
#include "signing/signing.h"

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

// The CMS with a time-stamp token from the authority at `url`, asked over
// HTTP (RFC 3161: application/timestamp-query), waiting 30 seconds at most.
QByteArray timeStamped(const QByteArray &cms, const QString &url) {
    const auto ask = [&](const QByteArray &query) {
        try {
            return platform::httpPost(url, QStringLiteral("application/timestamp-query"), query, 30000);
        } catch (const platform::PlatformError &error) {
            throw signing::SigningProblem(QStringLiteral("時刻認証局 %1 に届きません: %2").arg(url, error.message()));
        }
    };
    try {
        return signing::withTimeStamp(cms, ask);
    } catch (const signing::SigningProblem &problem) {
        throw PdfProblem(PdfProblem::Kind::TimeStampFailed, problem.message());
    }
}

// A signature's two byte ranges, one after the other, read as its check asks.
class RangesReader {
public:
    RangesReader(QIODevice &file, const qint64 (&range)[4])
        : m_file(file), m_from{range[0], range[2]}, m_length{range[1], range[3]} {}
    qint64 operator()(char *into, qint64 max) {
        while (m_part < 2 && m_done == m_length[m_part])
            ++m_part, m_done = 0;
        if (m_part == 2)
            return 0;
        if (!m_file.seek(m_from[m_part] + m_done))
            return -1;
        const qint64 got = m_file.read(into, std::min(max, m_length[m_part] - m_done));
        if (got <= 0)
            return -1;
        m_done += got;
        return got;
    }

private:
    QIODevice &m_file;
    qint64 m_from[2], m_length[2];
    int m_part = 0;
    qint64 m_done = 0;
};

class HashingPipeline : public Pipeline {
public:
    explicit HashingPipeline(QCryptographicHash &hash) : Pipeline("page hash", nullptr), m_hash(hash) {}
    void write(unsigned char const *data, size_t length) override {
        m_hash.addData(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(length)));
    }
    void finish() override {}

private:
    QCryptographicHash &m_hash;
};

// Everything `object` holds, streams' bytes and what it refers to, into
// `hash`; an object met before is named only.
void hashObject(QCryptographicHash &hash, QPDFObjectHandle object, std::set<QPDFObjGen> &seen) {
    if (object.isIndirect()) {
        hash.addData(QByteArray::fromStdString(object.getObjGen().unparse(' ')));
        if (!seen.insert(object.getObjGen()).second)
            return;
    }
    if (object.isStream()) {
        hashObject(hash, object.getDict(), seen);
        // Its bytes as stored, through the hash as they come: an image of
        // 100 MB is never held whole.
        HashingPipeline into(hash);
        object.pipeStreamData(&into, 0, qpdf_dl_none);
    } else if (object.isDictionary()) {
        for (const std::string &key : object.getKeys()) {
            hash.addData(QByteArray::fromStdString(key));
            hashObject(hash, object.getKey(key), seen);
        }
    } else if (object.isArray()) {
        hash.addData("[");
        for (QPDFObjectHandle item : object.getArrayAsVector())
            hashObject(hash, item, seen);
        hash.addData("]");
    } else {
        hash.addData(QByteArray::fromStdString(object.unparse()));
    }
}

// What the pages of a document show, as one hash: their number, boxes,
// turn, resources and content streams (annotations and forms left out).
QByteArray pagesLook(QPDF &q) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::set<QPDFObjGen> seen;
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(q).getAllPages()) {
        hash.addData("page");
        for (const char *key : {"/MediaBox", "/CropBox", "/Rotate", "/UserUnit", "/Resources", "/Contents"}) {
            hash.addData(key);
            hashObject(hash, page.getAttribute(key, false), seen);
        }
    }
    return hash.result();
}

// Whether the pages show the same as they did in the file's first
// `signedLength` bytes, the revision a signature covers; `currentLook` is
// the file's own, worked out once for all its signatures.
std::optional<bool> pagesChangedSince(QpdfDocument &doc, qint64 signedLength, std::optional<QByteArray> &currentLook) {
    if (doc.qpdf().isEncrypted())
        return std::nullopt;
    try {
        QPDF revision; // read from the file as it was, not copied
        revision.setSuppressWarnings(true);
        revision.processInputSource(inputSourceFor(QStringLiteral("signed revision"), doc.file(), signedLength));
        const QByteArray signedLook = pagesLook(revision);
        if (!currentLook)
            currentLook = pagesLook(doc.qpdf());
        return signedLook != *currentLook;
    } catch (const std::exception &) {
        return true; // the revision it signed is no document of its own
    }
}

} // namespace

// The key the seal is signed with, from its file or its token.
std::unique_ptr<signing::Signer> signerFor(const SealSigning &signing) {
    try {
        if (signing.storeCertificate)
            return signing::signerFromStore(*signing.storeCertificate);
        if (signing.pkcs12.isEmpty())
            return signing::signerFromToken(signing.tokenModule, signing.tokenLabel, signing.password, signing.tokenCertificate);
        return signing::signerFromPkcs12(signing.pkcs12, signing.password);
    } catch (const signing::SigningProblem &problem) {
        throw PdfProblem(PdfProblem::Kind::KeyRefused, problem.message());
    }
}

QString signerSubject(const SealSigning &signing) { return signerFor(signing)->subject(); }

void checkSigningKey(const SealSigning &signing) { signerFor(signing); }

std::vector<StoreSigningKey> storeSigningKeys() {
    std::vector<StoreSigningKey> keys;
    for (const signing::StoreKey &key : signing::signingKeysInStore())
        keys.push_back({key.subject, key.issuer, key.thumbprint, key.notAfter});
    return keys;
}

// The update's signature made: the byte range filled in, the original's
// bytes and the update's (but for the CMS's place) signed, the CMS put there.
QString signIncrement(QpdfDocument &doc, QByteArray &increment, const SealSigning &signing) {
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
    const std::unique_ptr<signing::Signer> signer = signerFor(signing);
    QByteArray cms = signer->sign([&](const std::function<void(const QByteArray &)> &take) {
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
    QString unstamped;
    if (!signing.timeStampUrl.isEmpty()) {
        try {
            cms = timeStamped(cms, signing.timeStampUrl);
        } catch (const PdfProblem &problem) {
            if (!signing.timeStampOptional || problem.kind != PdfProblem::Kind::TimeStampFailed)
                throw;
            unstamped = QStringLiteral("時刻認証なしで署名しました（%1）").arg(problem.message());
        }
    }
    if (qsizetype(cms.size()) > qsizetype(kSignatureBytes))
        throw PdfProblem(PdfProblem::Kind::WriteFailed, QStringLiteral("署名が大きすぎます（%1 バイト）").arg(cms.size()));
    const QByteArray hex = cms.toHex() + QByteArray(qsizetype(2 * kSignatureBytes) - 2 * cms.size(), '0');
    increment.replace(contents + 1, hex.size(), hex);
    return unstamped;
}

std::vector<SignatureCheck> checkSignatures(PdfDocument &opened, const QByteArray &trustedPem) {
    QpdfDocument &doc = held(opened);
    std::vector<SignatureCheck> checks;
    std::optional<QByteArray> currentLook;
    try {
        QPDFAcroFormDocumentHelper form(doc.qpdf());
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(doc.qpdf()).getAllPages();
        std::map<QPDFObjGen, int> pageOf;
        for (size_t i = 0; i < pages.size(); ++i)
            pageOf[pages[i].getObjectHandle().getObjGen()] = int(i);
        for (QPDFFormFieldObjectHelper field : form.getFormFields()) {
            QPDFObjectHandle value = field.getValue();
            if (field.getFieldType() != "/Sig" || !value.isDictionary())
                continue;
            SignatureCheck check;
            check.field = decodedFieldName(QString::fromStdString(field.getFullyQualifiedName()));
            check.ours = check.field.startsWith(QLatin1String("SEALDAY-"));
            QPDFObjectHandle pageRef = field.getObjectHandle().getKey("/P");
            if (pageRef.isIndirect() && pageOf.count(pageRef.getObjGen()))
                check.page = pageOf[pageRef.getObjGen()];
            QPDFObjectHandle when = value.getKey("/M");
            check.signedAt = dateOfPdf(when.isString() ? QString::fromStdString(when.getUTF8Value()) : QString());
            QPDFObjectHandle sub = value.getKey("/SubFilter");
            check.subFilter = sub.isName() ? QString::fromStdString(sub.getName()) : QString();
            QPDFObjectHandle range = value.getKey("/ByteRange");
            QPDFObjectHandle contents = value.getKey("/Contents");
            qint64 r[4] = {-1, -1, -1, -1};
            for (int i = 0; range.isArray() && i < 4 && i < range.getArrayNItems(); ++i)
                if (range.getArrayItem(i).isInteger())
                    r[i] = range.getArrayItem(i).getIntValue();
            const qint64 size = doc.fileSize();
            // Two ranges from the file's start round the signature's own hex string, and nothing else.
            QIODevice &file = doc.file();
            bool wellFormed = range.isArray() && range.getArrayNItems() == 4 && contents.isString() && r[0] == 0 &&
                              r[1] > 0 && r[2] > r[1] && r[3] >= 0 && r[2] + r[3] <= size;
            if (wellFormed) {
                file.seek(r[1]);
                const QByteArray gap = file.read(r[2] - r[1]);
                wellFormed = gap.startsWith('<') && gap.endsWith('>') &&
                             QByteArray::fromHex(gap.mid(1, gap.size() - 2)).startsWith(QByteArray::fromStdString(contents.getStringValue()).left(64));
            }
            if (!wellFormed) {
                check.problem = QStringLiteral("署名の範囲（/ByteRange）が正しくありません");
                checks.push_back(check);
                continue;
            }
            check.bytesAfter = size - (r[2] + r[3]);
            const signing::Checked checked =
                signing::check(QByteArray::fromStdString(contents.getStringValue()), RangesReader(file, r), trustedPem);
            check.signer = checked.signer;
            check.timeStamp = checked.timeStamp;
            check.valid = checked.valid;
            check.trusted = checked.trusted;
            check.problem = checked.problem;
            if (check.bytesAfter > 0 && check.valid)
                check.pagesChanged = pagesChangedSince(doc, r[2] + r[3], currentLook);
            checks.push_back(check);
        }
    } catch (const PdfProblem &) {
        throw;
    } catch (const std::exception &e) {
        throw PdfProblem(PdfProblem::Kind::Unreadable,
                         QStringLiteral("PDF %1 の署名を読めません\n%2").arg(QFileInfo(doc.path()).fileName(), QString::fromUtf8(e.what())));
    }
    return checks;
}

} // namespace pdfstamp
