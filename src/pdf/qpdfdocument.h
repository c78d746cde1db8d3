#pragma once

#include "opendocument.h"
#include "pdfdocument.h"

#include "platform/files.h"

#include <QIODevice>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace pdfstamp {

// The document as the PDF module holds it: qpdf's objects over the open file.
class QpdfDocument : public PdfDocument {
public:
    ~QpdfDocument() override;
    QPDF &qpdf() { return *m_qpdf; }
    QIODevice &file() { return *m_file; }
    // What the system said of the file when its bytes were hashed.
    const std::optional<platform::FileStamp> &readStamp() const { return m_readStamp; }
    // A document whose objects this one copies: it lives as long as this one.
    QPDF &addSource();
    // The password it was opened with, kept in memory only: an earlier
    // revision of an encrypted file is read with it.
    const QByteArray &password() const { return m_password; }

private:
    friend std::unique_ptr<PdfDocument> openDocument(std::unique_ptr<QIODevice> device, const QString &path,
                                                     const QString &password);
    QpdfDocument() = default;
    std::unique_ptr<QIODevice> m_file; // qpdf reads it as long as it lives
    std::optional<platform::FileStamp> m_readStamp;
    std::vector<std::unique_ptr<QPDF>> m_sources;
    std::unique_ptr<QPDF> m_qpdf;
    QByteArray m_password;
};

// Every document the module opens is one of these.
inline QpdfDocument &held(PdfDocument &doc) { return static_cast<QpdfDocument &>(doc); }

// A signature field's widget on a page, whether or not the form's field
// tree holds its field (pdfsig puts its fields on the page only).
struct SignatureWidget {
    int page = 0;
    QPDFObjectHandle widget;
    QPDFObjectHandle value;  // the signature dictionary; null when unsigned
    std::string name;        // the field's fully qualified name, as the file spells it
};
std::vector<SignatureWidget> signatureWidgets(QPDF &q);
// The field a widget belongs to is a signature field (its own or an inherited /FT).
bool isSignatureField(QPDFObjectHandle node);
// A field's fully qualified name from its partial names up the /Parent chain.
std::string fullyQualifiedName(QPDFObjectHandle node);
// Every fully qualified field name of the document: the form's tree and
// the fields only the pages' widgets name.
std::set<std::string> fieldNames(QPDF &q);

// The form-appearance mark by which SEALDAY knows its own stamps: a page-piece
// dictionary (/PieceInfo /SEALDAY) in the appearance stream.
bool hasSealdayMark(QPDFObjectHandle annot);

} // namespace pdfstamp
