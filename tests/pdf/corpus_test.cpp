// PDFs as other programs write them, stamped as users stamp them, and read
// back by readers that share no code with SEALDAY or with each other.
#include "cli/commandline.h"
#include "inprocesscli.h"
#include "pdftesting.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <functional>

using namespace pdftesting;

namespace {

// A producer name runs through one test: an input.pdf of two pages is made, stamped in four ways
// by the command run in process, and the results are put to qpdf, Poppler, MuPDF, Ghostscript and,
// for a signed input, a signature check. The same test has two more modes: a Linux run given a
// folder for host inputs leaves its input.pdf there and stops, and a Windows run copies that file
// in place of making one. The Linux run therefore has to come first. The fixture's certificate
// database path is empty except for signed input, and that decides whether signatures are checked.
constexpr double kDiameter = 18;
// At 100 dpi the 18 mm ring is about 71 pixels across, and the 0.6 mm allowed for place and size
// is a little over 2 pixels.
constexpr int kDpi = 100;
// In millimetres, and the same point as the "--at 50,60" given to the command below; change both
// together. The diameter has no such option there, so kDiameter has to equal what the command uses
// when none is given.
const QPointF kCentre(50, 60);

// A two-page PostScript program for Ghostscript: frames and lines only, so
// that no font is needed.
const char kPostScript[] = "%!PS\n"
                           "<< /PageSize [595 842] >> setpagedevice\n"
                           "0 0 1 setrgbcolor 2 setlinewidth 20 20 555 802 rectstroke showpage\n"
                           "0 1 0 setrgbcolor 40 40 moveto 500 700 lineto stroke showpage\n";

// Two pages drawn by ReportLab, a US Letter and an A4 turned by the page's own /Rotate.
const char kReportLab[] = "import sys\n"
                          "from reportlab.pdfgen import canvas\n"
                          "from reportlab.lib.pagesizes import letter, A4\n"
                          "c = canvas.Canvas(sys.argv[1], pagesize=letter)\n"
                          "c.setStrokeColorRGB(0, 0, 1); c.rect(20, 20, 570, 750); c.drawString(72, 700, 'ReportLab page 1')\n"
                          "c.showPage()\n"
                          "c.setPageSize(A4); c.setPageRotation(90); c.rect(30, 30, 500, 700); c.drawString(72, 600, 'page 2')\n"
                          "c.showPage(); c.save()\n";

// A hybrid-reference file, as Word writes them, from one with object
// streams: the classic table lists the plain objects, and its trailer's
// /XRefStm points at the cross-reference stream that lists the rest.
const char kHybrid[] =
                        "# A hybrid-reference file (as Word writes them) from one with object\n"
                        "# streams: the classic table lists the plain objects, and its trailer's\n"
                        "# /XRefStm points at the cross-reference stream that lists the rest.\n"
                        "import re, sys\n"
                        "data = open(sys.argv[1], 'rb').read()\n"
                        "start = int(re.findall(rb'startxref\\s+(\\d+)', data)[-1])\n"
                        "head = data[start:start + 4096]\n"
                        "stream_dict = head[:head.index(b'stream')]\n"
                        "root = re.search(rb'/Root\\s+(\\d+\\s+\\d+\\s+R)', stream_dict).group(1)\n"
                        "size = int(re.search(rb'/Size\\s+(\\d+)', stream_dict).group(1))\n"
                        "body = data[:data.rindex(b'startxref')]\n"
                        "offsets = {int(m.group(1)): m.start(1) for m in re.finditer(rb'(?:^|[\\r\\n])(\\d+) 0 obj', body)}\n"
                        "table = b'xref\\n0 1\\n0000000000 65535 f \\n'\n"
                        "for n in sorted(offsets):\n"
                        "    table += b'%d 1\\n%010d 00000 n \\n' % (n, offsets[n])\n"
                        "out = body + b'\\n'\n"
                        "xref_at = len(out)\n"
                        "out += table + b'trailer\\n<< /Size %d /Root %s /XRefStm %d >>\\nstartxref\\n%d\\n%%%%EOF\\n' % (size, root, start, xref_at)\n"
                        "open(sys.argv[2], 'wb').write(out)\n";

// One page of content for mutool create.
const char kMutoolPage[] = "%%MediaBox 0 0 595 842\n0 0 1 RG 4 w 20 20 555 802 re S\n";

// The parameter is the producer's name, which picks the branch in produce() and names the folder
// shared with the Windows run. The helpers return void where they assert, because a failed ASSERT
// leaves just the function it stands in; the test body then asks HasFatalFailure().
class CorpusTest : public ::testing::TestWithParam<const char *>, protected TestFolder {
protected:
    // A skip or a fatal failure here keeps the test body from running. A missing font skips, but a
    // missing tool fails, so that a Linux run cannot pass with its checks left out.
    void SetUp() override {
        if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
            GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
        // This comes before the search for tools, since a run that takes its input from the host
        // makes nothing itself and must not fail for lack of them.
        if (checksOnHost()) {
            if (hostInputs().isEmpty())
                GTEST_SKIP() << "the other programs' PDFs are made on Linux (SEALDAY_HOST_INPUTS)";
            return;
        }
        for (const char *name : {"qpdf", "pdftoppm", "pdftocairo", "mutool", "gs", "pdfsig", "certutil"})
            if (tool(name).isEmpty())
                FAIL() << name << " is not installed (the test command installs it)";
    }
    // In the Windows run, input.pdf (and the certificates) as Linux made them.
    void takeFromHost(const QString &producer) {
        const QString from = hostInputs() + QLatin1Char('/') + producer;
        ASSERT_TRUE(QFile::copy(from + QStringLiteral("/input.pdf"), path("input.pdf"))) << "no input.pdf in " << from.toStdString();
        // The folder exists just for a signed input. Without it nss stays empty, and the signature
        // check is passed over.
        if (QFileInfo::exists(from + QStringLiteral("/nss")))
            nss = QStringLiteral("sql:") + from + QStringLiteral("/nss");
    }
    // For the Windows run: input.pdf (and the certificates) where it finds them.
    void leaveForWindows(const QString &producer) {
        const QString to = hostInputs() + QLatin1Char('/') + producer;
        // QFile::copy refuses to overwrite, so files left by an earlier run would make the copies
        // below fail.
        QDir(to).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(to));
        ASSERT_TRUE(QFile::copy(path("input.pdf"), to + QStringLiteral("/input.pdf")));
        if (!nss.isEmpty()) {
            QDir().mkpath(to + QStringLiteral("/nss"));
            // The files are listed from the plain folder, because nss itself carries the "sql:"
            // prefix and is no path for QDir.
            for (const QString &file : QDir(path("nss")).entryList(QDir::Files))
                ASSERT_TRUE(QFile::copy(path("nss/") + file, to + QStringLiteral("/nss/") + file));
        }
    }
    // A failure ends this function and not its caller: a producer of several steps goes on to its
    // next one, and the test stops after produce() returns.
    void mustRun(const QString &program, const QStringList &args) {
        const ToolRun r = runTool(program, args);
        ASSERT_EQ(r.code, 0) << program.toStdString() << ": " << r.err.toStdString();
    }
    // A test certificate in an NSS database of the test's own.
    QString certificate() {
        // This local hides the member of the same name, which produce() sets from the returned
        // value. The "sql:" prefix tells NSS to use its SQLite database format.
        const QString nss = QStringLiteral("sql:") + path("nss");
        QDir().mkpath(path("nss"));
        mustRun(tool("certutil"), {"-N", "-d", nss, "--empty-password"});
        // certutil takes its random seed from this file, where it would otherwise wait for someone
        // to type. The UUID makes the contents differ from run to run.
        write("noise", QByteArray(64, 'n') + QUuid::createUuid().toByteArray());
        // The certificate signs itself (-x) and is marked as a trusted issuer, so its chain ends
        // within this database.
        mustRun(tool("certutil"), {"-S", "-n", "sealtest", "-s", "CN=SEALDAY Test", "-x", "-t", "CT,C,C", "-k", "rsa",
                                   "-g", "2048", "-d", nss, "-z", path("noise"), "-v", "12"});
        return nss;
    }
    // Writes input.pdf as the producer named `producer` writes it.
    void produce(const QString &producer) {
        // Whatever the branch, the result has to be a PDF of two pages at this path, for the
        // variants below expect two stamp counts.
        const QString in = path("input.pdf");
        if (producer == "qt") {
            write("input.pdf", makeDocument(2));
        } else if (producer == "ghostscript") {
            write("doc.ps", kPostScript);
            // Without -dNOPAUSE and -dBATCH Ghostscript would wait for input after a page and at
            // the end.
            mustRun(tool("gs"), {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + in, path("doc.ps")});
        } else if (producer == "cairo") {
            write("qt.pdf", makeDocument(2));
            mustRun(tool("pdftocairo"), {"-pdf", path("qt.pdf"), in});
        } else if (producer == "mupdf") {
            write("page.txt", kMutoolPage);
            // The same page file given twice makes the two pages.
            mustRun(tool("mutool"), {"create", "-o", in, path("page.txt"), path("page.txt")});
        } else if (producer == "reportlab") {
            write("make.py", kReportLab);
            mustRun(QStringLiteral("/usr/bin/python3"), {path("make.py"), in});
        } else if (producer == "qpdf-objectstreams" || producer == "qpdf-linearized" || producer == "qpdf-qdf") {
            write("qt.pdf", makeDocument(2));
            // The ending picks the option, and the last case takes what is left: "qpdf-linearized"
            // gives --linearize, "qpdf-qdf" gives --qdf.
            const QString option = producer.endsWith("objectstreams") ? "--object-streams=generate"
                                   : producer.endsWith("linearized")  ? "--linearize"
                                                                      : "--qdf";
            mustRun(tool("qpdf"), {option, path("qt.pdf"), in});
        } else if (producer == "mupdf-clean") {
            // MuPDF's rewrite: compressed, garbage-collected, with object streams where it can.
            write("qt.pdf", makeDocument(2));
            mustRun(tool("mutool"), {"clean", "-gggg", "-z", path("qt.pdf"), in});
        } else if (producer == "hybrid") {
            write("qt.pdf", makeDocument(2));
            // The script needs object streams here: it reads /Root and /Size from the dictionary
            // of the cross-reference stream that startxref points at. It appends its table after
            // the old body, so the offsets stay true; object 7 at byte 1234 becomes the section "7
            // 1" with the entry "0000001234 00000 n".
            mustRun(tool("qpdf"), {"--object-streams=generate", path("qt.pdf"), path("streams.pdf")});
            write("hybrid.py", kHybrid);
            mustRun(QStringLiteral("/usr/bin/python3"), {path("hybrid.py"), path("streams.pdf"), in});
        } else if (producer == "pdfsig") {
            write("qt.pdf", makeDocument(2));
            // Setting the member also turns on the signature check for all the stamped variants of
            // this file.
            nss = certificate();
            mustRun(tool("pdfsig"), {"-nssdir", nss, "-add-signature", "-nick", "sealtest", path("qt.pdf"), in});
        } else {
            // A name added to the list at the end of the file needs a branch above, or it fails
            // here.
            FAIL() << "no producer " << producer.toStdString();
        }
    }
    // Each reader draws the ring whole, at its size and place, on `page`.
    void expectRingOnPage(const QString &file, int page) {
        // Pages count from 0 here, while the command's --page counts from 1. An empty string means
        // the ring was found as expected, and EXPECT lets the other readers have their say after
        // one fails.
        for (Reader reader : {Reader::Poppler, Reader::MuPdf, Reader::Ghostscript})
            EXPECT_EQ(ringCheck(file, {.page = page, .centreMm = kCentre, .diameterMm = kDiameter, .placeMm = 0.6,
                                       .sizeMm = 0.6, .reader = reader, .dpi = kDpi}),
                      QString());
    }

    // The database as "sql:" and its folder, or empty when the input has no signature.
    QString nss;
};

} // namespace

TEST_P(CorpusTest, StampedFilesAreWholeForEveryReader) {
    const QString producer = QString::fromLatin1(GetParam());
    if (checksOnHost())
        takeFromHost(producer);
    else
        produce(producer);
    // An ASSERT or FAIL inside the helpers has returned just from them, so without this the test
    // would go on with a missing or partial input.pdf.
    if (HasFatalFailure())
        return;
    // This run only prepares the input; the stamping is then tested by the Windows run.
    if (!checksOnHost() && !hostInputs().isEmpty()) {
        leaveForWindows(producer);
        return;
    }
    const QByteArray input = content("input.pdf");
    // Checked before stamping, so that damage already in the producer's file is not laid to the
    // seal.
    ASSERT_EQ(qpdfCheck(path("input.pdf")), QString()) << "the producer's file as it is";
    // The list has one entry per page, so its length serves as the page count.
    const int pages = int(stampsPerPage(path("input.pdf")).size());
    ASSERT_EQ(pages, 2);

    // A flattened seal counts as no stamp, hence {0, 0}, yet the ring must still be drawn on page
    // 0. "all" is not rendered, as "first" and "last" between them already draw the ring on both
    // pages.
    const struct {
        const char *name;
        QStringList args;
        std::vector<int> stamps; // per page
        int renderedPage;        // -1: none
    } variants[] = {
        {"first", {"--page", "1"}, {1, 0}, 0},
        {"last", {"--page", "last"}, {0, 1}, 1},
        {"all", {"--page", "all"}, {1, 1}, -1},
        {"flattened", {"--page", "1", "--flatten", "--force"}, {0, 0}, 0},
    };
    for (const auto &v : variants) {
        SCOPED_TRACE(v.name);
        // Each variant has a file of its own and starts again from the unstamped input.pdf, so no
        // stamp carries over to the next.
        const QString out = path(QStringLiteral("%1.pdf").arg(QString::fromLatin1(v.name)));
        QStringList args{"--stamp-pdf", path("input.pdf"), "--at", "50,60", "-o", out};
        const InProcessRun ran = runInProcess(args << v.args);
        // A failed command ends the whole test, as there may be no output to look at; the checks
        // after it are EXPECTs, so one failure does not hide the others.
        ASSERT_EQ(ran.code, cli::Success) << ran.errors.toStdString();
        EXPECT_EQ(ran.errors, QString()) << "nothing to warn of";
        // The seal has to be appended as an incremental update. A signature covers byte ranges of
        // the file, so one changed byte in the old part could break it.
        EXPECT_TRUE(content(QFileInfo(out).fileName()).startsWith(input)) << "the producer's bytes, then the seal";
        EXPECT_EQ(qpdfCheck(out), QString());
        EXPECT_EQ(stampsPerPage(out), v.stamps);
        EXPECT_EQ(readersQuiet(out), QString()) << "what MuPDF and Ghostscript say of it";
        if (v.renderedPage >= 0)
            expectRingOnPage(out, v.renderedPage);
        if (!nss.isEmpty()) {
            EXPECT_EQ(signaturesValid(out, nss), QString());
        }
    }
}

// These names must match the branches of produce() exactly.
INSTANTIATE_TEST_SUITE_P(Producers, CorpusTest,
                         ::testing::Values("qt", "ghostscript", "cairo", "mupdf", "mupdf-clean", "reportlab",
                                           "qpdf-objectstreams", "qpdf-linearized", "qpdf-qdf", "hybrid", "pdfsig"),
                         [](const auto &info) {
                             // GoogleTest allows no hyphen in a test name, so "qpdf-qdf" is shown
                             // as "qpdf_qdf"; the parameter itself keeps its hyphen.
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
