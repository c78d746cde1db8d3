#pragma once

#include <QByteArray>
#include <QImage>
#include <QPageSize>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include <vector>

// Helpers for the PDF stamping tests: documents made here, Poppler's and
// qpdf's own tools to check what was written.
namespace pdftesting {

// A document of `pages` pages of `size`, drawn by Qt's own PDF writer.
QByteArray makeDocument(int pages = 1, const QPageSize &size = QPageSize(QPageSize::A4));

// A file's name as qpdf's library takes it: UTF-8 on Windows, the file
// system's bytes elsewhere.
QByteArray qpdfFileName(const QString &path);

// One A4 page with "日本語" at 36 pt, 1 inch from the left and 122 pt from the
// top, in Heisei Mincho, a font it names and does not embed (with a CMap of
// Adobe's, as Japanese tools write them): the reader brings the face and the map.
QByteArray unembeddedJapaneseDocument();

struct ToolRun {
    int code = -1;
    QByteArray out;
    QString err;
};
ToolRun runTool(const QString &program, const QStringList &args, const QByteArray &input = {});
// qpdf's command line run by its library (here and under Wine alike): empty
// when it worked (warnings allowed), else what went wrong.
QString qpdfJob(const QStringList &args);
// The path of a tool, or empty.
QString tool(const char *name);
// office.pdf in `folder`: tests/data/approval_form.fodt (three text fields
// 22 x 17 mm, 25 mm from the page's top, at 120, 145 and 170 mm) as
// LibreOffice Writer exports it; empty when it worked, else why not.
QString exportOfficeForm(const QString &folder);

// Three renderers that share no code: Poppler (pdftoppm), MuPDF (mutool)
// and Ghostscript.
enum class Reader { Poppler, MuPdf, Ghostscript };

// `qpdf --check`: empty when the file passes without a warning, else what qpdf said.
QString qpdfCheck(const QString &file, const QString &password = {});

// Checks by the Linux tools (qpdf, the readers, pdfsig). In the Windows build
// under Wine, which has none of them, a check leaves the file and what to
// check in SEALDAY_HOST_CHECKS and says nothing here: the Linux build's
// HostChecks test runs it on the host after the Windows tests.
bool checksOnHost();
QString hostCheck(const QString &kind, const QString &file, const QStringList &args);
// Runs a check here: empty when it passes, else what is wrong.
QString runCheck(const QString &kind, const QString &file, const QStringList &args);

// The ring drawn whole by `reader`, its centre within `placeMm` of `centreMm`
// and its size within `sizeMm` of `diameterMm`.
struct Ring {
    int page = 0;
    QPointF centreMm;
    double diameterMm = 18;
    QString password = {};
    double placeMm = 0.5;
    double sizeMm = 0.1;
    Reader reader = Reader::Poppler;
    int dpi = 600;
};
QString ringCheck(const QString &file, const Ring &ring);
// MuPDF and Ghostscript read the file without a complaint.
QString readersQuiet(const QString &file);
// pdfsig finds every signature valid, with the certificates in `nss`.
QString signaturesValid(const QString &file, const QString &nss);
// pdfsig (with the certificates in `nss`) says each phrase as many times as
// given, and nothing of what `said` would hold otherwise.
QString pdfsigSaysCheck(const QString &file, const QString &nss, const std::vector<std::pair<QString, int>> &phrases);
// openssl cms -verify over the last signature's byte ranges, against the CA
// in `caPem`: that it holds, or (`holds` false) that it does not.
QString opensslCmsCheck(const QString &file, const QString &caPem, bool holds = true);

// Inputs that Linux programs made for the Windows run (SEALDAY_HOST_INPUTS),
// or empty outside it.
QString hostInputs();

// How many stamp annotations each page of a file has, as qpdf reads it.
std::vector<int> stampsPerPage(const QString &file);

// A square of the seen page around `centreMm`, rendered by pdftoppm.
QImage renderAround(const QString &file, int page, QPointF centreMm, double sideMm, int dpi,
                    const QString &password = {});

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
