#include "pdftesting.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace pdftesting {

QByteArray makeDocument(int pages, const QPageSize &size) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(size);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(300);
        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            if (page)
                writer.newPage();
            painter.setPen(QPen(Qt::blue, 4));
            painter.drawRect(QRect(QPoint(0, 0), painter.viewport().size()).adjusted(20, 20, -20, -20));
            painter.drawText(300, 300, QStringLiteral("Page %1").arg(page + 1));
        }
    }
    return bytes;
}

QString tool(const char *name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

ToolRun runTool(const QString &program, const QStringList &args, const QByteArray &input) {
    QProcess process;
    process.start(program, args);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return {-1, {}, QStringLiteral("did not finish")};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            QString::fromUtf8(process.readAllStandardError())};
}

QString qpdfCheck(const QString &file, const QString &password) {
    QStringList args{QStringLiteral("--check")};
    if (!password.isEmpty())
        args << QStringLiteral("--password=") + password;
    args << file;
    const ToolRun run = runTool(tool("qpdf"), args);
    if (run.code == 0 && !run.err.contains(QLatin1String("WARNING")))
        return {};
    return QStringLiteral("qpdf --check exit %1: %2 %3").arg(run.code).arg(QString::fromUtf8(run.out), run.err);
}

std::vector<int> stampsPerPage(const QString &file) {
    QPDF q;
    q.processFile(QFile::encodeName(file).constData());
    std::vector<int> counts;
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(q).getAllPages()) {
        int n = 0;
        for (QPDFObjectHandle a : page.getObjectHandle().getKey("/Annots").getArrayAsVector())
            n += a.getKey("/Subtype").isNameAndEquals("/Stamp");
        counts.push_back(n);
    }
    return counts;
}

QImage renderAround(const QString &file, int page, QPointF centreMm, double sideMm, int dpi, const QString &password) {
    QTemporaryDir dir;
    const double dots = dpi / 25.4;
    const int x = int(std::floor((centreMm.x() - sideMm / 2) * dots)), y = int(std::floor((centreMm.y() - sideMm / 2) * dots));
    const int side = int(std::ceil(sideMm * dots));
    QStringList args{"-r", QString::number(dpi), "-f", QString::number(page + 1), "-l", QString::number(page + 1),
                     "-x", QString::number(x), "-y", QString::number(y), "-W", QString::number(side), "-H",
                     QString::number(side), "-cropbox", "-png", "-singlefile"};
    if (!password.isEmpty())
        args << "-upw" << password;
    args << file << dir.filePath(QStringLiteral("page"));
    const ToolRun run = runTool(tool("pdftoppm"), args);
    if (run.code != 0)
        return {};
    QImage image(dir.filePath(QStringLiteral("page.png")));
    // Where the picture starts, in mm of the page, rides along in its offset.
    image.setOffset(QPoint(x, y));
    return image;
}

const char *readerName(Reader reader) {
    switch (reader) {
    case Reader::Poppler: return "pdftoppm";
    case Reader::MuPdf: return "mutool";
    case Reader::Ghostscript: return "gs";
    }
    return "";
}

QString readerTool(Reader reader) { return tool(readerName(reader)); }

QImage renderPage(Reader reader, const QString &file, int page, int dpi, QString *error) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("page.png"));
    const QString n = QString::number(page + 1), r = QString::number(dpi);
    QStringList args;
    switch (reader) {
    case Reader::Poppler:
        args = {"-r", r, "-f", n, "-l", n, "-cropbox", "-png", "-singlefile", file, dir.filePath(QStringLiteral("page"))};
        break;
    case Reader::MuPdf:
        args = {"draw", "-q", "-r", r, "-o", out, file, n};
        break;
    case Reader::Ghostscript:
        args = {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r" + r, "-dFirstPage=" + n,
                "-dLastPage=" + n, "-dUseCropBox", "-sOutputFile=" + out, file};
        break;
    }
    const ToolRun run = runTool(readerTool(reader), args);
    QImage image(out);
    if (error)
        *error = image.isNull() ? QStringLiteral("%1 exit %2: %3").arg(QString::fromLatin1(readerName(reader))).arg(run.code).arg(run.err)
                                : QString();
    return image;
}

QImage around(const QImage &page, QPointF centreMm, double sideMm, int dpi) {
    const double dots = dpi / 25.4;
    const QRect square(int(std::floor((centreMm.x() - sideMm / 2) * dots)), int(std::floor((centreMm.y() - sideMm / 2) * dots)),
                       int(std::ceil(sideMm * dots)), int(std::ceil(sideMm * dots)));
    QImage part = page.copy(square); // outside the page: white enough, never red
    part.setOffset(square.topLeft());
    return part;
}

Ink redInk(const QImage &image, int dpi) {
    const double mmPerDot = 25.4 / dpi;
    auto redness = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.redF() - (c.greenF() + c.blueF()) / 2;
    };
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (redness(x, y) > 0.5) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    Ink ink;
    if (right < 0)
        return ink;
    ink.boxMm = QRectF((image.offset().x() + left) * mmPerDot, (image.offset().y() + top) * mmPerDot,
                       (right - left + 1) * mmPerDot, (bottom - top + 1) * mmPerDot);
    // Thirds of the box, less a margin for the ring itself.
    const int w = right - left + 1, h = bottom - top + 1;
    for (int y = top + h / 10; y <= bottom - h / 10; ++y)
        for (int x = left + w / 10; x <= right - w / 10; ++x) {
            if (redness(x, y) <= 0.5)
                continue;
            ink.top += y < top + h / 3;
            ink.bottom += y > bottom - h / 3;
            ink.left += x < left + w / 3;
            ink.right += x > right - w / 3;
        }
    return ink;
}

} // namespace pdftesting
