#pragma once

#include "pdfdocument.h"

#include <QIODevice>

#include <memory>
#include <vector>

class QPDF;

namespace pdfstamp {

// The document as the PDF module holds it: qpdf's objects over the open file.
class QpdfDocument : public PdfDocument {
public:
    ~QpdfDocument() override;
    QPDF &qpdf() { return *m_qpdf; }
    QIODevice &file() { return *m_file; }
    // A document whose objects this one copies: it lives as long as this one.
    QPDF &addSource();

private:
    friend class PdfDocument;
    QpdfDocument() = default;
    std::unique_ptr<QIODevice> m_file; // qpdf reads it as long as it lives
    std::vector<std::unique_ptr<QPDF>> m_sources;
    std::unique_ptr<QPDF> m_qpdf;
};

// SHA-256 of a file's content, read from its start.
QByteArray contentHash(QIODevice &file);

// Every document the module opens is one of these.
inline QpdfDocument &held(PdfDocument &doc) { return static_cast<QpdfDocument &>(doc); }

} // namespace pdfstamp
