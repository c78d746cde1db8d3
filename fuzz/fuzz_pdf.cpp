// Any bytes as a PDF to stamp: opened, measured and stamped onto its first
// page (as an annotation, then into the content), or refused with a message;
// never a crash or a hang.
#include "pdf/opendocument.h"
#include "pdf/stamping.h"

#include "../tests/common/onepagepdf.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <cstdlib>


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const QTemporaryDir dir;
    static const pdfstamp::SealStamp stamp{onePagePdf("[0 0 50 50]", "1 0 0 rg 0 0 50 50 re f", true), QStringLiteral("日付印 26.12.16"), {}};
    for (const auto mode : {pdfstamp::StampMode::Annotation, pdfstamp::StampMode::Flatten}) {
        auto bytes = std::make_unique<QBuffer>();
        bytes->setData(reinterpret_cast<const char *>(data), qsizetype(size));
        bytes->open(QIODevice::ReadOnly);
        try {
            auto doc = pdfstamp::openDocument(std::move(bytes), dir.filePath(QStringLiteral("in.pdf")));
            const pdfstamp::PageFrame &page = doc->page(0);
            if (!(page.sizeMm.width() >= 0) || !(page.sizeMm.height() >= 0))
                std::abort(); // a page never measures less than nothing
            const pdfstamp::Placement placement{0, QPointF(page.sizeMm.width(), page.sizeMm.height()) / 2};
            pdfstamp::saveStamped(*doc, {placement}, {stamp}, mode, dir.filePath(QStringLiteral("out.pdf")));
        } catch (const pdfstamp::PdfProblem &problem) {
            if (problem.message().isEmpty())
                std::abort(); // a refusal always says why
        }
    }
    return 0;
}
