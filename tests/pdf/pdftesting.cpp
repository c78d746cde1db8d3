/*
 * Makes small test PDFs, runs external PDF programs on files and boils their verdicts down to a
 * string that is empty on success. The public checks turn their arguments into a flat list of
 * strings and go through hostCheck, which either calls runCheck at once or leaves a copy of the
 * file with a JSON description for a later run. Because of that second path, the order in which a
 * check packs its strings has to match the order in which runCheck unpacks them. The rendering
 * half draws a page or a square of it, keeps the square's place in the image's offset, and
 * measures red ink from there in page millimetres.
 */
#include "pdftesting.h"
#include "onepagepdf.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace pdftesting {

QByteArray makeDocument(int pages, const QPageSize &size) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer and the painter live in a block of their own because the end of the PDF is
        // written when they go. The painter, declared last, is destroyed first, and `bytes` is a
        // complete file only after the block.
        QPdfWriter writer(&buffer);
        writer.setPageSize(size);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // Drawing is in dots of 1/300 inch from here on, so the text at (300, 300) starts one inch
        // from the left with its baseline one inch down, and the frame is inset by 20 dots, about
        // 1.7 mm.
        writer.setResolution(300);
        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            // The painter already has a first page open, so a break before page 0 would put a
            // blank page in front.
            if (page)
                writer.newPage();
            painter.setPen(QPen(Qt::blue, 4));
            painter.drawRect(QRect(QPoint(0, 0), painter.viewport().size()).adjusted(20, 20, -20, -20));
            painter.drawText(300, 300, QStringLiteral("Page %1").arg(page + 1));
        }
    }
    return bytes;
}

QByteArray unembeddedJapaneseDocument() {
    const QByteArray text = "BT /F1 36 Tf 72 720 Td <65E5672C8A9E> Tj ET"; // 日本語 in UCS-2
    // The references inside these strings take the list's order as object numbers, starting at 1:
    // the fifth item is the font that /F1 names as 5 0 R. An item put in the middle would shift
    // each number after it.
    return pdfOfObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream",
        "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /UniJIS-UCS2-H /DescendantFonts [6 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Japan1) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>",
        "<< /Type /FontDescriptor /FontName /HeiseiMin-W3 /Flags 6 /FontBBox [-123 -257 1001 910] /ItalicAngle 0 "
        "/Ascent 859 /Descent -141 /CapHeight 709 /StemV 69 >>",
    });
}

QByteArray qpdfFileName(const QString &path) {
#ifdef Q_OS_WIN
    // qpdf takes file names as UTF-8 on Windows, whatever the code page is.
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

QString qpdfJob(const QStringList &args) {
    std::vector<QByteArray> bytes{"qpdf"};
    // An argument that starts with a dash is an option and goes in as UTF-8. Everything else is
    // treated as a file name, so a value that is neither also gets the file system's encoding.
    for (const QString &arg : args)
        bytes.push_back(arg.startsWith(QLatin1Char('-')) ? arg.toUtf8() : qpdfFileName(arg));
    // argv holds bare pointers into `bytes`, so that vector has to be filled completely before
    // this loop and stay unchanged until the job has run.
    std::vector<const char *> argv;
    for (const QByteArray &b : bytes)
        argv.push_back(b.constData());
    // initializeFromArgv gets no count and finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    try {
        QPDFJob job;
        job.setMessagePrefix("qpdf");
        job.initializeFromArgv(argv.data());
        job.run();
        const int code = job.getExitCode();
        return code == 0 || code == QPDFJob::EXIT_WARNING ? QString() : QStringLiteral("qpdf exit %1").arg(code);
    } catch (const std::exception &e) {
        // Usage errors and unreadable files arrive as exceptions, not as exit codes, and become
        // the same kind of message.
        return QString::fromStdString(e.what());
    }
}

QString tool(const char *name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

QString exportOfficeForm(const QString &folder) {
    const QString soffice = tool("soffice");
    if (soffice.isEmpty())
        return QStringLiteral("LibreOffice is not installed (the test command installs it)");
    const QString form = folder + QStringLiteral("/office.fodt");
    // QFile::copy does not overwrite, so a form left by an earlier call in the same folder would
    // make the copy fail.
    QFile::remove(form);
    if (!QFile::copy(QStringLiteral(SEALDAY_SOURCE_DIR "/tests/data/approval_form.fodt"), form))
        return QStringLiteral("tests/data/approval_form.fodt cannot be copied");
    // A profile of its own: the user's is never touched, and a running LibreOffice never answers instead.
    const ToolRun office = runTool(soffice, {"-env:UserInstallation=" + QUrl::fromLocalFile(folder + "/lo-profile").toString(),
                                             "--headless", "--convert-to", "pdf", "--outdir", folder, form});
    // The exit code alone does not prove an export, so the PDF has to be there too.
    if (office.code != 0 || !QFile::exists(folder + QStringLiteral("/office.pdf")))
        return QStringLiteral("LibreOffice: ") + office.err;
    return {};
}

// Runs a program to its end and collects both output streams. A code of -1 stands for a program
// that did not start, crashed or ran longer than two minutes. A tool that is not installed has an
// empty path and ends up here as -1 too, so a check that asks for exit code 0 reports it.
ToolRun runTool(const QString &program, const QStringList &args, const QByteArray &input) {
    QProcess process;
    process.start(program, args);
    process.write(input);
    // Closing standard input gives the program its end of file; one that reads until then would
    // otherwise wait for the whole timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return {-1, {}, QStringLiteral("did not finish")};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            QString::fromUtf8(process.readAllStandardError())};
}

namespace {

// Passes on exit code 0 with no "WARNING" on standard error; either one alone is not enough. The
// password option is left out when empty, so that a plain file is checked without one.
QString qpdfSays(const QString &file, const QString &password) {
    QStringList args{QStringLiteral("--check")};
    if (!password.isEmpty())
        args << QStringLiteral("--password=") + password;
    args << file;
    const ToolRun run = runTool(tool("qpdf"), args);
    if (run.code == 0 && !run.err.contains(QLatin1String("WARNING")))
        return {};
    return QStringLiteral("qpdf --check exit %1: %2 %3").arg(run.code).arg(QString::fromUtf8(run.out), run.err);
}

// Looks at a square twice as wide as the ring, centred on the place where the ring should be. With
// the default 18 mm this leaves 9 mm of room on each side; a ring displaced further is cut off by
// the edge, which also falsifies its measured size.
QString ringSays(const QString &file, const Ring &ring) {
    QString error;
    const double side = 2 * ring.diameterMm;
    // Poppler can render just the square and is the one that gets the password. The other readers
    // draw the whole page, and the square is cut out afterwards.
    const QImage image = ring.reader == Reader::Poppler
                             ? renderAround(file, ring.page, ring.centreMm, side, ring.dpi, ring.password)
                             : around(renderPage(ring.reader, file, ring.page, ring.dpi, &error), ring.centreMm, side, ring.dpi);
    if (image.isNull())
        return QStringLiteral("%1 drew nothing: %2").arg(QString::fromLatin1(readerName(ring.reader)), error);
    // The box is in millimetres of the page, not of the square, since redInk adds the image's
    // offset; that makes it comparable with centreMm. Without red ink the box has no size, and the
    // width and height comparisons report it.
    const QRectF box = redInk(image, ring.dpi).boxMm;
    QStringList wrong;
    const auto off = [&](const char *what, double seen, double wanted, double within) {
        // Written as a negated "within" so that a NaN, for which each comparison is false, counts
        // as wrong too.
        if (!(std::abs(seen - wanted) <= within))
            wrong << QStringLiteral("%1 %2 mm, not %3 ± %4").arg(QString::fromLatin1(what)).arg(seen).arg(wanted).arg(within);
    };
    off("centre x", box.center().x(), ring.centreMm.x(), ring.placeMm);
    off("centre y", box.center().y(), ring.centreMm.y(), ring.placeMm);
    off("width", box.width(), ring.diameterMm, ring.sizeMm);
    off("height", box.height(), ring.diameterMm, ring.sizeMm);
    return wrong.isEmpty() ? QString()
                           : QStringLiteral("%1, page %2: %3")
                                 .arg(QString::fromLatin1(readerName(ring.reader)))
                                 .arg(ring.page + 1)
                                 .arg(wrong.join(QStringLiteral("; ")));
}

// Collects complaints from both programs instead of stopping at the first, so one run shows
// whether a file upsets one reader or both.
QString readersSay(const QString &file) {
    QStringList said;
    const ToolRun mutool = runTool(tool("mutool"), {"info", file});
    if (mutool.code != 0 || mutool.err.contains(QLatin1String("error"), Qt::CaseInsensitive))
        said << QStringLiteral("mutool exit %1: %2").arg(mutool.code).arg(mutool.err);
    // The nullpage device makes Ghostscript interpret the pages without writing a picture. Its
    // complaints are looked for on standard output, and "rror" matches both "Error" and "error".
    const ToolRun gs = runTool(tool("gs"), {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", file});
    if (gs.code != 0 || QString::fromUtf8(gs.out).contains(QLatin1String("rror")))
        said << QStringLiteral("gs exit %1: %2 %3").arg(gs.code).arg(QString::fromUtf8(gs.out), gs.err);
    return said.join(QLatin1Char('\n'));
}

QString pdfsigSays(const QString &file, const QString &nss) {
    const ToolRun run = runTool(tool("pdfsig"), {"-nssdir", nss, file});
    const QString out = QString::fromUtf8(run.out);
    // The second phrase begins with the first, so `valid` can't exceed `signatures`. Two
    // signatures with one valid give 2 and 1 and fail; a file without signatures gives 0 and 0 and
    // fails as well, because of the test for more than zero.
    const int signatures = int(out.count(QLatin1String("Signature Validation:")));
    const int valid = int(out.count(QLatin1String("Signature Validation: Signature is Valid.")));
    return signatures > 0 && valid == signatures ? QString() : QStringLiteral("pdfsig: %1 %2").arg(out, run.err);
}

// The list holds the certificate folder first, possibly empty, and then pairs of a phrase and its
// expected count, for example "", "X", "2". An expected count of 0 asks that the phrase be absent.
QString pdfsigCounts(const QString &file, const QStringList &args) {
    QStringList options;
    if (!args.value(0).isEmpty())
        options << QStringLiteral("-nssdir") << args.value(0);
    const ToolRun run = runTool(tool("pdfsig"), options << file);
    const QString out = QString::fromUtf8(run.out);
    QStringList wrong;
    // Starts after the folder and steps by pairs; the test on i + 1 keeps a last phrase without a
    // count from reading past the end.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2)
        if (out.count(args.at(i)) != args.at(i + 1).toInt())
            wrong << QStringLiteral("'%1' %2 times, not %3").arg(args.at(i)).arg(out.count(args.at(i))).arg(args.at(i + 1));
    return wrong.isEmpty() ? QString() : QStringLiteral("pdfsig: %1\n%2 %3").arg(wrong.join(QStringLiteral(", ")), out, run.err);
}

// Rebuilds what a signature covers from the file's own /ByteRange, writes it and the CMS into a
// temporary folder and lets openssl judge the pair. This uses no PDF parser, so the numbers are
// taken as they stand in the bytes.
QString opensslCmsSays(const QString &file, const QString &caPem, bool holds) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1").arg(file);
    const QByteArray bytes = in.readAll();
    static const QRegularExpression range(QStringLiteral(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])"));
    QRegularExpressionMatch m;
    // Keeps the last match in file order, which is the newest signature when signatures were
    // appended in updates. Latin-1 maps each byte to one character, so binary data in between does
    // no harm to the search.
    for (auto it = range.globalMatch(QString::fromLatin1(bytes)); it.hasNext();)
        m = it.next();
    if (!m.hasMatch())
        return QStringLiteral("no /ByteRange in %1").arg(file);
    // The first number is not used: the signed part is taken from the start of the file. `a` is
    // that part's length, `b` the offset where the second part begins and `c` its length.
    const qint64 a = m.captured(2).toLongLong(), b = m.captured(3).toLongLong(), c = m.captured(4).toLongLong();
    QTemporaryDir work;
    // The QFile closes when the lambda returns, so the data is on disk before openssl opens it. A
    // short write counts as a failure.
    const auto keep = [&](const QString &name, const QByteArray &data) {
        QFile out(work.filePath(name));
        return out.open(QIODevice::WriteOnly) && out.write(data) == data.size();
    };
    // Between the two parts lies the hex string with its angle brackets, hence a + 1 and b - a -
    // 2. With [0 1000 25002 500] the signed bytes are 0 to 999 and 25002 to 25501, and the 24000
    // hex digits from 1001 on give 12000 bytes of CMS and zero filler.
    if (!keep(QStringLiteral("signed"), bytes.left(a) + bytes.mid(b, c)) ||
        !keep(QStringLiteral("signature.der"), QByteArray::fromHex(bytes.mid(a + 1, b - a - 2))))
        return QStringLiteral("cannot write into %1").arg(work.path());
    // -content supplies the data that a detached CMS lacks, -binary keeps line endings from being
    // converted, and -purpose any accepts a signer whose certificate is not made out for e-mail.
    const ToolRun r = runTool(tool("openssl"), {"cms", "-verify", "-binary", "-inform", "DER", "-in", work.filePath("signature.der"),
                                                "-content", work.filePath("signed"), "-CAfile", caPem, "-purpose", "any",
                                                "-out", work.filePath("verified")});
    // Passes when the outcome is the expected one, in either direction: exit code 0 with `holds`
    // true, or a non-zero one with `holds` false.
    if ((r.code == 0) == holds)
        return {};
    return holds ? QStringLiteral("openssl cms -verify: %1").arg(r.err) : QStringLiteral("openssl cms -verify accepts %1").arg(file);
}

// A Windows path of the host's own files (Wine's Z: drive) as the host
// spells it, after NSS's "sql:" if there is one.
QString hostPath(const QString &path) {
    // In the Windows build "sql:Z:\home\nss" is split into "sql:" and "Z:/home/nss", loses the
    // drive and comes back as "sql:/home/nss". The prefix has to come off first, or the drive
    // letter would not be at the start.
    const QString scheme = path.startsWith(QLatin1String("sql:")) ? QStringLiteral("sql:") : QString();
    QString rest = QDir::fromNativeSeparators(path.mid(scheme.size()));
    if (rest.startsWith(QLatin1String("Z:"), Qt::CaseInsensitive))
        rest = rest.mid(2);
    return scheme + rest;
}

} // namespace

// True means that a check is left for the host to run later, not that it can run in this process.
bool checksOnHost() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

// Gets each check back out of its name and strings, whether hostCheck calls it directly or the
// strings come from a stored description. A new kind needs a branch here, and its positions have
// to agree with the function that packs them.
QString runCheck(const QString &kind, const QString &file, const QStringList &args) {
    // A missing argument reads as an empty string, and so as 0 where a number is wanted.
    const auto arg = [&](int i) { return i < args.size() ? args.at(i) : QString(); };
    if (kind == QLatin1String("qpdf"))
        return qpdfSays(file, arg(0));
    if (kind == QLatin1String("readers"))
        return readersSay(file);
    if (kind == QLatin1String("signatures"))
        return pdfsigSays(file, arg(0));
    // Gets the whole list, since its number of phrases varies.
    if (kind == QLatin1String("pdfsig"))
        return pdfsigCounts(file, args);
    if (kind == QLatin1String("cms"))
        return opensslCmsSays(file, arg(0), arg(1) == QLatin1String("holds"));
    if (kind == QLatin1String("ring")) {
        // Same order as in ringCheck. All the fields are overwritten, so a list that is too short
        // leads to zeros, a dpi of 0 for instance, and not to the defaults of Ring.
        Ring ring;
        ring.page = arg(0).toInt();
        ring.centreMm = {arg(1).toDouble(), arg(2).toDouble()};
        ring.diameterMm = arg(3).toDouble();
        ring.password = arg(4);
        ring.placeMm = arg(5).toDouble();
        ring.sizeMm = arg(6).toDouble();
        // The reader travels as its enum number, so reordering Reader changes the meaning of
        // descriptions already written.
        ring.reader = Reader(arg(7).toInt());
        ring.dpi = arg(8).toInt();
        return ringSays(file, ring);
    }
    // A misspelt kind fails instead of passing unnoticed.
    return QStringLiteral("no check called %1").arg(kind);
}

// An empty result has two meanings: where checks run here the file has passed, elsewhere it has
// merely been handed over and the verdict comes later.
QString hostCheck(const QString &kind, const QString &file, const QStringList &args) {
    if (!checksOnHost())
        return runCheck(kind, file, args);
    const QString dir = qEnvironmentVariable("SEALDAY_HOST_CHECKS");
    // Without a folder the check would be lost silently, so this is an error and not a pass.
    if (dir.isEmpty())
        return QStringLiteral("SEALDAY_HOST_CHECKS is not set: nobody would check %1").arg(file);
    // A fresh name per call lets a test check the same file several times, and the copy keeps the
    // file as it is now even if the test changes or removes it afterwards.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(dir) || !QFile::copy(file, dir + QLatin1Char('/') + name + QStringLiteral(".pdf")))
        return QStringLiteral("cannot leave %1 in %2 for the host").arg(file, dir);
    // Null when no test is running; the description then carries an empty test name.
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QJsonObject check{
        {QStringLiteral("kind"), kind},
        {QStringLiteral("test"), test ? QStringLiteral("%1.%2").arg(QString::fromUtf8(test->test_suite_name()),
                                                                   QString::fromUtf8(test->name()))
                                      : QString()},
        {QStringLiteral("file"), name + QStringLiteral(".pdf")},
        {QStringLiteral("shown"), QFileInfo(file).fileName()},
        {QStringLiteral("args"), QJsonArray::fromStringList(args)},
    };
    // Written after the PDF has been copied, so a description does not appear before the file it
    // names.
    QFile out(dir + QLatin1Char('/') + name + QStringLiteral(".check"));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(check).toJson()) < 0)
        return QStringLiteral("cannot write %1").arg(out.fileName());
    return {};
}

QString qpdfCheck(const QString &file, const QString &password) {
    return hostCheck(QStringLiteral("qpdf"), file, {password});
}

QString ringCheck(const QString &file, const Ring &ring) {
    // Seventeen significant digits bring a double back exactly, so the later run compares with the
    // same numbers as a direct one. The order is the one runCheck reads.
    return hostCheck(QStringLiteral("ring"), file,
                     {QString::number(ring.page), QString::number(ring.centreMm.x(), 'g', 17),
                      QString::number(ring.centreMm.y(), 'g', 17), QString::number(ring.diameterMm, 'g', 17),
                      ring.password, QString::number(ring.placeMm, 'g', 17), QString::number(ring.sizeMm, 'g', 17),
                      QString::number(int(ring.reader)), QString::number(ring.dpi)});
}

QString readersQuiet(const QString &file) { return hostCheck(QStringLiteral("readers"), file, {}); }

QString signaturesValid(const QString &file, const QString &nss) {
    return hostCheck(QStringLiteral("signatures"), file, {hostPath(nss)});
}

QString pdfsigSaysCheck(const QString &file, const QString &nss, const std::vector<std::pair<QString, int>> &phrases) {
    // The first place is filled even without a folder, because pdfsigCounts looks for phrases from
    // index 1 on.
    QStringList args{nss.isEmpty() ? QString() : hostPath(nss)};
    for (const auto &[phrase, count] : phrases)
        args << phrase << QString::number(count);
    return hostCheck(QStringLiteral("pdfsig"), file, args);
}

QString opensslCmsCheck(const QString &file, const QString &caPem, bool holds) {
    return hostCheck(QStringLiteral("cms"), file, {hostPath(caPem), holds ? QStringLiteral("holds") : QStringLiteral("broken")});
}

QString hostInputs() { return qEnvironmentVariable("SEALDAY_HOST_INPUTS"); }

std::vector<int> stampsPerPage(const QString &file) {
    QPDF q;
    q.processFile(qpdfFileName(file).constData());
    std::vector<int> counts;
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(q).getAllPages()) {
        // Counts by adding the comparison's bool as 0 or 1. The result has one number per page in
        // page order, so pages without stamps keep their place as zeros.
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
    // Rounds the corner down and the side up to whole dots. For a 36 mm square around x = 100 mm
    // at 600 dpi, 82 mm is dot 1937.008, so x is 1937, and 850.39 dots become a side of 851.
    const int x = int(std::floor((centreMm.x() - sideMm / 2) * dots)), y = int(std::floor((centreMm.y() - sideMm / 2) * dots));
    const int side = int(std::ceil(sideMm * dots));
    // Pages count from 0 here and from 1 in pdftoppm. With -singlefile the tool adds just ".png"
    // to the output name, without a page number, which is why the name below has no suffix.
    QStringList args{"-r", QString::number(dpi), "-f", QString::number(page + 1), "-l", QString::number(page + 1),
                     "-x", QString::number(x), "-y", QString::number(y), "-W", QString::number(side), "-H",
                     QString::number(side), "-cropbox", "-png", "-singlefile"};
    if (!password.isEmpty())
        args << "-upw" << password;
    args << file << dir.filePath(QStringLiteral("page"));
    const ToolRun run = runTool(tool("pdftoppm"), args);
    if (run.code != 0)
        return {};
    // Loads the picture into memory now; the temporary folder is deleted when the function
    // returns.
    QImage image(dir.filePath(QStringLiteral("page.png")));
    // Where the picture starts, in mm of the page, rides along in its offset.
    image.setOffset(QPoint(x, y));
    return image;
}

// The names double as the programs to look up: readerTool passes them on to tool().
const char *readerName(Reader reader) {
    switch (reader) {
    case Reader::Poppler: return "pdftoppm";
    case Reader::MuPdf: return "mutool";
    case Reader::Ghostscript: return "gs";
    }
    return "";
}

QString readerTool(Reader reader) { return tool(readerName(reader)); }

// Success is judged by the picture, not by the exit code: `error` is set when no PNG could be read
// and emptied otherwise. The exit code and the program's standard error go into the message.
QImage renderPage(Reader reader, const QString &file, int page, int dpi, QString *error) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("page.png"));
    const QString n = QString::number(page + 1), r = QString::number(dpi);
    QStringList args;
    switch (reader) {
    case Reader::Poppler:
        args = {"-r", r, "-f", n, "-l", n, "-cropbox", "-png", "-singlefile", file, dir.filePath(QStringLiteral("page"))};
        break;
    // mutool takes the page number after the file and shows the crop box by default; the other two
    // have to be asked for it.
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
    // Rounds exactly as renderAround does, so a square cut here covers the same dots as one that
    // pdftoppm renders directly at the same dpi.
    const QRect square(int(std::floor((centreMm.x() - sideMm / 2) * dots)), int(std::floor((centreMm.y() - sideMm / 2) * dots)),
                       int(std::ceil(sideMm * dots)), int(std::ceil(sideMm * dots)));
    QImage part = page.copy(square); // outside the page: white enough, never red
    part.setOffset(square.topLeft());
    return part;
}

Ink redInk(const QImage &image, int dpi) {
    const double mmPerDot = 25.4 / dpi;
    // Red less the mean of green and blue: 1 for pure red, 0 for white, grey and black. Against
    // the limit of 0.5, the half-covered (255, 127, 127) gives about 0.502 and counts, while (255,
    // 128, 128) gives 0.498 and does not.
    auto redness = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.redF() - (c.greenF() + c.blueF()) / 2;
    };
    // The limits start inside out, so the first red pixel sets all four, and `right` is still -1
    // when there was none.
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
    // Both end pixels belong to the box, hence the + 1: columns 212 to 636 are 425 dots, or 17.99
    // mm at 600 dpi. The offset moves the box from the square to the page.
    ink.boxMm = QRectF((image.offset().x() + left) * mmPerDot, (image.offset().y() + top) * mmPerDot,
                       (right - left + 1) * mmPerDot, (bottom - top + 1) * mmPerDot);
    // Thirds of the box, less a margin for the ring itself.
    const int w = right - left + 1, h = bottom - top + 1;
    // For a box of 425 dots this skips 42 at each edge, and the outer thirds reach 141 dots in
    // from the box's edge.
    for (int y = top + h / 10; y <= bottom - h / 10; ++y)
        for (int x = left + w / 10; x <= right - w / 10; ++x) {
            if (redness(x, y) <= 0.5)
                continue;
            // Each comparison adds 0 or 1. A pixel near a corner counts for two sides, one in the
            // middle third both ways for none.
            ink.top += y < top + h / 3;
            ink.bottom += y > bottom - h / 3;
            ink.left += x < left + w / 3;
            ink.right += x > right - w / 3;
        }
    return ink;
}

} // namespace pdftesting
