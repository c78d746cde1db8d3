#pragma once

#include <QByteArray>
#include <QImage>
#include <QPageSize>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

// Helpers for the PDF stamping tests: documents made here, Poppler's and
// qpdf's own tools to check what was written.
namespace pdftesting {

// A document of `pages` pages of `size`, drawn by Qt's own PDF writer.
QByteArray makeDocument(int pages = 1, const QPageSize &size = QPageSize(QPageSize::A4));

struct ToolRun {
    int code = -1;
    QByteArray out;
    QString err;
};
ToolRun runTool(const QString &program, const QStringList &args, const QByteArray &input = {});
// The path of a tool, or empty.
QString tool(const char *name);

// `qpdf --check`: empty when the file passes without a warning, else what qpdf said.
QString qpdfCheck(const QString &file, const QString &password = {});

// How many stamp annotations each page of a file has, as qpdf reads it.
std::vector<int> stampsPerPage(const QString &file);

// A square of the seen page around `centreMm`, rendered by pdftoppm.
QImage renderAround(const QString &file, int page, QPointF centreMm, double sideMm, int dpi,
                    const QString &password = {});

// Three renderers that share no code: Poppler (pdftoppm), MuPDF (mutool)
// and Ghostscript.
enum class Reader { Poppler, MuPdf, Ghostscript };
const char *readerName(Reader reader);
// The reader's program, or empty when it is not installed.
QString readerTool(Reader reader);
// A whole page as the reader shows it (crop box, turned), or a null image
// with `error` set.
QImage renderPage(Reader reader, const QString &file, int page, int dpi, QString *error = nullptr);
// A square of a rendered page around `centreMm`, knowing where it was.
QImage around(const QImage &page, QPointF centreMm, double sideMm, int dpi);

// The red ink in a rendering: its bounding box in mm from the image's
// top-left corner (half-covered pixels count), and ink sums per region.
struct Ink {
    QRectF boxMm;
    int top = 0, bottom = 0, left = 0, right = 0; // ink in the outer thirds inside the box
};
Ink redInk(const QImage &image, int dpi);

} // namespace pdftesting
