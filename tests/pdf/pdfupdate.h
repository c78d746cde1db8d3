#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QRectF>
#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// Incremental updates and signatures written by the tests themselves, as
// editors (and attackers) that keep a signed file's bytes write them.
namespace pdftesting {

// A PDF's bytes opened by qpdf, objects changed through qpdf's API, and
// only those written after the bytes with a cross-reference section and a
// trailer (qpdf itself always writes a whole new file). Dictionaries are
// written as qpdf unparses them and streams with their stored data, so in
// an encrypted file only objects without strings or streams may change.
class PdfUpdate {
public:
    explicit PdfUpdate(const QByteArray &bytes, const char *password = "");
    PdfUpdate(const PdfUpdate &) = delete;
    PdfUpdate &operator=(const PdfUpdate &) = delete;

    QPDF &qpdf() { return *m_q; }
    QPDFObjectHandle root() { return m_q->getRoot(); }
    QPDFObjectHandle page(int index);
    // The page's first content stream.
    QPDFObjectHandle content(int page = 0);

    // An object of the file, written again as it is when the update is.
    void change(QPDFObjectHandle object);
    // A new object, written in the update.
    QPDFObjectHandle add(QPDFObjectHandle object);
    QPDFObjectHandle addStream(const QByteArray &data, QPDFObjectHandle dictionary = QPDFObjectHandle::newDictionary());
    // A stream's data replaced by `data` (no filter), the stream written again.
    void replaceData(QPDFObjectHandle stream, const QByteArray &data);
    // An object listed free ('f') by the update's section.
    void markFree(QPDFObjectHandle object);
    // An object of the update written with exactly these bytes as its body.
    void writeAs(QPDFObjectHandle object, const QByteArray &body);
    // The trailer's /Root: another catalog.
    void setRoot(QPDFObjectHandle catalog);

    struct Writing {
        bool crossReferenceStream = false; // an /XRef stream, the dictionaries in an /ObjStm
        enum class Prev { Last, None, Itself } prev = Prev::Last;
        bool everyObject = false; // the section lists the file's other objects too
    };
    // The file's bytes, then the update.
    QByteArray written() const { return written(Writing()); }
    QByteArray written(const Writing &how) const;

    // Where the file's last cross-reference section starts.
    qint64 lastCrossReference() const;

private:
    QByteArray bodyOf(QPDFObjGen object) const;

    QByteArray m_bytes; // qpdf reads them in place
    std::unique_ptr<QPDF> m_q;
    std::vector<QPDFObjGen> m_written;
    std::map<QPDFObjGen, QByteArray> m_bodies;
    std::vector<QPDFObjGen> m_freed;
    QPDFObjectHandle m_root;
};

// A signature of the tests' own layout, made by OpenSSL's CMS (not by
// SEALDAY): an update with a signature field, its widget on page 1 and
// the signature dictionary
//   << /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached
//      /M (…) [/Reference [DocMDP]] /Contents <…> /ByteRange […] >>
// (/ByteRange after /Contents, in the second signed range), and for a
// certification /Perms /DocMDP in the catalog.
struct OwnSignature {
    QByteArray pkcs12;
    QByteArray password = "secret";
    int certification = 0; // DocMDP /P (1, 2 or 3); 0 for an approval signature
    QDateTime signingTime = QDateTime::currentDateTimeUtc(); // its /M
    QString field = QStringLiteral("Certification");
    QRectF rect;           // the widget's, in PDF points; empty: invisible
    QByteArray appearance; // the widget's appearance stream, drawn in `rect`
    // An RFC 3161 token (DER) for the signature's value, for the signer's
    // unsigned attributes; empty: none.
    std::function<QByteArray(const QByteArray &signatureValue)> timeStamp;
};
// `document` signed so; empty with `error` set when it cannot be.
QByteArray withOwnSignature(const QByteArray &document, const OwnSignature &how, QString *error);

// How many bytes the CMS (DER) at the start of `bytes` takes, as OpenSSL
// reads it; 0 when there is none.
qsizetype cmsLength(const QByteArray &bytes);

// The signature dictionaries of a file in the order of its form's fields,
// as qpdf reads them.
struct SignatureSpan {
    QPDFObjGen dictionary;
    qint64 range[4] = {};
};
std::vector<SignatureSpan> signatureSpans(QPDF &q);

// The text a page's content streams hold, one after the other.
QByteArray pageContent(QPDF &q, int page = 0);

} // namespace pdftesting
