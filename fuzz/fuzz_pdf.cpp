// Any bytes as a PDF to stamp: opened, measured and stamped onto its first
// page (as an annotation, then into the content), or refused with a message;
// never a crash or a hang.
#include "pdf/stamping.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <cstdlib>

namespace {
// A one-page PDF drawing a square, standing in for the seal.
QByteArray sealPdf() {
    QByteArray out = "%PDF-1.4\n";
    const QByteArray content = "1 0 0 rg 0 0 50 50 re f";
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents 4 0 R /Resources << >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream"};
    QList<qsizetype> offsets;
    for (int i = 0; i < 4; ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 5\n0000000000 65535 f\r\n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n\r\n";
    out += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const QTemporaryDir dir;
    static const pdfstamp::SealStamp stamp{sealPdf(), 17.6, QStringLiteral("日付印 26.12.16"), {}};
    for (const auto mode : {pdfstamp::StampMode::Annotation, pdfstamp::StampMode::Flatten}) {
        auto bytes = std::make_unique<QBuffer>();
        bytes->setData(reinterpret_cast<const char *>(data), qsizetype(size));
        bytes->open(QIODevice::ReadOnly);
        try {
            auto doc = pdfstamp::PdfDocument::open(std::move(bytes), dir.filePath(QStringLiteral("in.pdf")));
            const pdfstamp::PageFrame &page = doc->page(0);
            if (!(page.sizeMm.width() >= 0) || !(page.sizeMm.height() >= 0))
                std::abort(); // a page never measures less than nothing
            const pdfstamp::Placement placement{0, QPointF(page.sizeMm.width(), page.sizeMm.height()) / 2};
            if (pdfstamp::checkPlacement(*doc, placement, stamp.ringDiameterMm))
                return 0;
            pdfstamp::saveStamped(*doc, {placement}, stamp, mode, dir.filePath(QStringLiteral("out.pdf")));
        } catch (const pdfstamp::PdfProblem &problem) {
            if (problem.message.isEmpty())
                std::abort(); // a refusal always says why
        }
    }
    return 0;
}
