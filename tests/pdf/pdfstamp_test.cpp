#include "cli/commandline.h"
#include "export/formats.h"
#include "pdf/module.h"
#include "seal/sealdocument.h"
#include "pdf/pagerenderer.h"
#include "pdf/pdfdocument.h"
#include "inprocesscli.h"
#include "pdftesting.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdio>
#include <cstring>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace pdftesting;

namespace {

constexpr int kDpi = 600;
constexpr double kDiameter = 18;

class PdfStampTest : public ::testing::Test, protected TestFolder {
protected:
    void SetUp() override {
        if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
            GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
        if (!checksOnHost())
            for (const char *name : {"qpdf", "pdftoppm"})
                if (tool(name).isEmpty())
                    FAIL() << name << " is not installed (the test command installs it)";
    }
    int run(const QStringList &args) {
        const InProcessRun ran = runInProcess(args);
        errors = ran.errors;
        return ran.code;
    }
    // qpdf's command line turns `from` into `to`.
    void transform(const QString &from, const QString &to, QStringList args) {
        args << path(from) << path(to);
        ASSERT_EQ(qpdfJob(args), QString());
    }
    // qpdf's library changes the first page's dictionary.
    void editPage(const QString &from, const QString &to, const std::function<void(QPDFObjectHandle)> &edit) {
        QPDF q;
        q.processFile(qpdfFileName(path(from)).constData());
        edit(QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle());
        const QByteArray out = qpdfFileName(path(to)); // the writer keeps the name, not a copy
        QPDFWriter w(q, out.constData());
        w.write();
    }

    // qpdf's library changes the document.
    void editDocument(const QString &from, const QString &to, const std::function<void(QPDF &)> &edit) {
        QPDF q;
        q.processFile(qpdfFileName(path(from)).constData());
        edit(q);
        const QByteArray out = qpdfFileName(path(to));
        QPDFWriter w(q, out.constData());
        w.write();
    }
    std::vector<int> stampsPerPage(const QString &name) const { return pdftesting::stampsPerPage(path(name)); }

    QString errors;
};

// The annotations qpdf finds on a page of a file.
std::vector<QPDFObjectHandle> annotationsOf(QPDF &q, int page) {
    return QPDFPageDocumentHelper(q).getAllPages().at(size_t(page)).getObjectHandle().getKey("/Annots").getArrayAsVector();
}

} // namespace

// The ring lands where it was asked, at its size and upright as the page is
// seen, in every kind of file; the original bytes begin the output.
TEST_F(PdfStampTest, RingAtTheAskedPlaceAndSizeOnEveryKindOfPage) {
    write("a4.pdf", makeDocument(2));
    const struct {
        const char *name;
        std::function<void()> make; // writes <name>.pdf
        QStringList extra;          // more options for sealday
        QPointF centre;             // where the ring's centre must be, mm from the seen top-left
        const char *password;
    } cases[] = {
        {"plain", [&] { QFile::copy(path("a4.pdf"), path("plain.pdf")); }, {"--at", "50,60"}, {50, 60}, ""},
        {"objstreams", [&] { transform("a4.pdf", "objstreams.pdf", {"--object-streams=generate"}); },
         {"--at", "top-right"}, {210 - 10 - 9, 19}, ""},
        {"turned90", [&] { transform("a4.pdf", "turned90.pdf", {"--rotate=+90"}); }, {"--at", "40,30"}, {40, 30}, ""},
        {"turned180", [&] { transform("a4.pdf", "turned180.pdf", {"--rotate=180"}); }, {"--at", "40,30"}, {40, 30}, ""},
        {"turned270", [&] { transform("a4.pdf", "turned270.pdf", {"--rotate=270"}); }, {"--at", "bottom-left"},
         {19, 210 - 19}, ""},
        {"cropped",
         [&] {
             editPage("a4.pdf", "cropped.pdf", [](QPDFObjectHandle page) {
                 page.replaceKey("/CropBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(100, 200, 500, 700)));
             });
         },
         {"--at", "30,30"}, {30, 30}, ""},
        {"aes256", [&] { transform("a4.pdf", "aes256.pdf", {"--encrypt", "user", "owner", "256", "--"}); },
         {"--at", "60,80", "--password", "user"}, {60, 80}, "user"},
        {"rc4", [&] { transform("a4.pdf", "rc4.pdf", {"--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n", "--"}); },
         {"--at", "60,80", "--password", "owner"}, {60, 80}, "user"},
        {"aes128objstreams",
         [&] { transform("a4.pdf", "aes128objstreams.pdf", {"--object-streams=generate", "--encrypt", "", "owner", "128", "--use-aes=y", "--"}); },
         {"--at", "centre"}, {105, 148.5}, ""},
        {"linearized", [&] { transform("a4.pdf", "linearized.pdf", {"--linearize"}); }, {"--at", "50,60"}, {50, 60}, ""},
        {"flattened", [&] { QFile::copy(path("a4.pdf"), path("flattened.pdf")); }, {"--at", "50,60", "--flatten"}, {50, 60}, ""},
        {"flattened90", [&] { transform("a4.pdf", "flattened90.pdf", {"--rotate=+90"}); }, {"--at", "40,30", "--flatten"},
         {40, 30}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        c.make();
        const QByteArray original = content(name + ".pdf");
        ASSERT_FALSE(original.isEmpty());
        // Ink only in the lower band: a seal turned any way shows it.
        QStringList args{"--stamp-pdf", path(name + ".pdf"), "--no-date", "--no-upper", "--lower", "田中"};
        args << c.extra;
        ASSERT_EQ(run(args), cli::Success) << errors.toStdString();
        const QString out = path(name + "_押印.pdf");
        const QByteArray stamped = content(name + "_押印.pdf");
        EXPECT_TRUE(stamped.startsWith(original)) << "the original's bytes begin the output";
        EXPECT_GT(stamped.size(), original.size());
        EXPECT_EQ(qpdfCheck(out, QString::fromLatin1(c.password)), QString());

        EXPECT_EQ(ringCheck(out, {.centreMm = c.centre, .diameterMm = kDiameter, .password = QString::fromLatin1(c.password)}),
                  QString());
        if (checksOnHost())
            continue; // where the text is, is seen on Linux
        const QImage image = renderAround(out, 0, c.centre, 2 * kDiameter, kDpi, QString::fromLatin1(c.password));
        ASSERT_FALSE(image.isNull());
        const Ink ink = redInk(image, kDpi);
        EXPECT_GT(ink.bottom, 2 * ink.top + 100) << "the lower text is below";
        EXPECT_LT(std::abs(ink.left - ink.right), (ink.left + ink.right) / 4 + 20) << "and not beside";
    }
}

// What a viewer lists: a printed stamp annotation per seal, each with its own
// name, the date and texts as its comment, and the seal as its appearance.
// A page in larger units (UserUnit) gets the seal at the same real size.
TEST_F(PdfStampTest, EachSealIsAStampAnnotationThatSaysWhatItIs) {
    write("two.pdf", makeDocument(2));
    editPage("two.pdf", "units.pdf", [](QPDFObjectHandle page) { page.replaceKey("/UserUnit", QPDFObjectHandle::newReal(2.0, 1)); });
    ASSERT_EQ(run({"--stamp-pdf", path("units.pdf"), "--page", "all", "--at", "40,40", "--upper", "総務", "--lower",
                   "田中", "--date", "2026-12-16", "--diameter", "20", "-o", path("out.pdf")}),
              cli::Success)
        << errors.toStdString();
    EXPECT_EQ(qpdfCheck(path("out.pdf")), QString());
    QPDF q;
    q.processFile(qpdfFileName(path("out.pdf")).constData());
    std::set<std::string> names;
    for (int page : {0, 1}) {
        const auto annots = annotationsOf(q, page);
        ASSERT_EQ(annots.size(), 1u);
        QPDFObjectHandle a = annots[0];
        EXPECT_EQ(a.getKey("/Subtype").getName(), "/Stamp");
        EXPECT_EQ(a.getKey("/F").getIntValue(), 4) << "printed";
        EXPECT_EQ(QString::fromStdString(a.getKey("/Contents").getUTF8Value()), QStringLiteral("日付印 総務 26.12.16 田中"));
        EXPECT_TRUE(a.getKey("/CreationDate").getUTF8Value().starts_with("D:"));
        names.insert(a.getKey("/NM").getUTF8Value());
        EXPECT_TRUE(a.getKey("/AP").getKey("/N").isStream());
        EXPECT_TRUE(a.getKey("/P").isPageObject());
        const auto rect = a.getKey("/Rect").getArrayAsRectangle();
        // 20 mm of ring is 238/233 of that for the whole picture, in units of 2 points.
        const double side = 20.0 * 238 / 233 / 25.4 * 72 / (page == 0 ? 2 : 1);
        EXPECT_NEAR(rect.urx - rect.llx, side, 0.01) << "page " << page;
        EXPECT_NEAR(rect.ury - rect.lly, side, 0.01);
    }
    EXPECT_EQ(names.size(), 2u) << "every stamp has its own name";
}

// Stamping again adds to what is there: the earlier seal and a signature stay
// valid, and writing over the original appends to it in place.
TEST_F(PdfStampTest, StampingAgainKeepsSignaturesAndEarlierSeals) {
    QString nss;
    if (checksOnHost()) {
        // Signed on Linux for the Windows run.
        const QString from = hostInputs() + QStringLiteral("/pdfsig");
        if (hostInputs().isEmpty())
            GTEST_SKIP() << "the signed PDF is made on Linux (SEALDAY_HOST_INPUTS)";
        ASSERT_TRUE(QFile::copy(from + QStringLiteral("/input.pdf"), path("signed.pdf")));
        nss = QStringLiteral("sql:") + from + QStringLiteral("/nss");
    } else {
        const QString certutil = tool("certutil"), pdfsig = tool("pdfsig");
        ASSERT_FALSE(certutil.isEmpty() || pdfsig.isEmpty())
            << "libnss3-tools or poppler-utils is not installed (the test command installs them)";
        write("plain.pdf", makeDocument(1));
        // A test certificate in a database of the test's own.
        nss = QStringLiteral("sql:") + path("nss");
        QDir().mkpath(path("nss"));
        ASSERT_EQ(runTool(certutil, {"-N", "-d", nss, "--empty-password"}).code, 0);
        write("noise", QByteArray(64, 'n') + QUuid::createUuid().toByteArray());
        const ToolRun made = runTool(certutil, {"-S", "-n", "sealtest", "-s", "CN=SEALDAY Test", "-x", "-t", "CT,C,C",
                                                "-k", "rsa", "-g", "2048", "-d", nss, "-z", path("noise"), "-v", "12"});
        ASSERT_EQ(made.code, 0) << made.err.toStdString();
        const ToolRun signedRun =
            runTool(pdfsig, {"-nssdir", nss, "-add-signature", "-nick", "sealtest", path("plain.pdf"), path("signed.pdf")});
        ASSERT_EQ(signedRun.code, 0) << signedRun.err.toStdString();
    }
    const QByteArray signedBytes = content("signed.pdf");

    ASSERT_EQ(run({"--stamp-pdf", path("signed.pdf"), "--at", "top-left", "-o", path("signed.pdf")}), cli::Success)
        << errors.toStdString();
    const QByteArray once = content("signed.pdf");
    EXPECT_TRUE(once.startsWith(signedBytes)) << "appended in place";
    ASSERT_EQ(run({"--stamp-pdf", path("signed.pdf"), "--at", "top-right", "-o", path("signed.pdf"), "--upper", "経理"}),
              cli::Success)
        << errors.toStdString();
    EXPECT_TRUE(content("signed.pdf").startsWith(once));
    EXPECT_EQ(qpdfCheck(path("signed.pdf")), QString());

    EXPECT_EQ(signaturesValid(path("signed.pdf"), nss), QString());
    QPDF q;
    q.processFile(qpdfFileName(path("signed.pdf")).constData());
    int stamps = 0;
    for (QPDFObjectHandle a : annotationsOf(q, 0))
        stamps += a.getKey("/Subtype").isNameAndEquals("/Stamp");
    EXPECT_EQ(stamps, 2);
}

// Bad input: a clear message, the exit code, and no file written.
TEST_F(PdfStampTest, BadInputIsRefusedAndWritesNothing) {
    write("a4.pdf", makeDocument(2));
    write("text.pdf", "this is no PDF at all\n");
    transform("a4.pdf", "locked.pdf", {"--encrypt", "user", "owner", "256", "--"});
    transform("a4.pdf", "nocomments.pdf", {"--encrypt", "user", "owner", "256", "--modify=none", "--"});
    const struct {
        QStringList args;
        int code;
        const char *said;
    } cases[] = {
        {{"--stamp-pdf", "missing.pdf"}, cli::UsageError, "PDF missing.pdf を開けません"},
        {{"--stamp-pdf", "text.pdf"}, cli::UsageError, "PDF text.pdf を読めません"},
        {{"--stamp-pdf", "locked.pdf"}, cli::UsageError, "PDF locked.pdf はパスワードで保護されています"},
        {{"--stamp-pdf", "locked.pdf", "--password", "guess"}, cli::UsageError, "PDF locked.pdf のパスワードが違います"},
        {{"--stamp-pdf", "nocomments.pdf", "--password", "user"}, cli::UsageError, "注釈の追加が許可されていません"},
        {{"--stamp-pdf", "a4.pdf", "--page", "3"}, cli::UsageError, "--page: '3' は "},
        {{"--stamp-pdf", "a4.pdf", "--page", "0"}, cli::UsageError, "--page: '0' はページの番号、範囲"},
        {{"--stamp-pdf", "a4.pdf", "--at", "205,10"}, cli::UsageError, "はみ出します"},
        {{"--stamp-pdf", "a4.pdf", "--at", "-1,50"}, cli::UsageError, "はみ出します"},
        {{"--stamp-pdf", "a4.pdf", "--at", "somewhere"}, cli::UsageError, "--at: 'somewhere' は X,Y（mm）、field:欄の名前、"},
        {{"--stamp-pdf", "a4.pdf", "--margin", "-3"}, cli::UsageError, "--margin"},
        {{"--stamp-pdf", "a4.pdf", "-o", "no/such/folder/out.pdf"}, cli::WriteFailed, "ファイル out.pdf を作成できません"},
        {{"--stamp-pdf", "a4.pdf", "--format", "png"}, cli::UsageError, "--format: 押印した PDF は PDF です"},
        {{"--at", "10,10", "-o", "seal.png"}, cli::UsageError, "--at: PDF に押印するときだけ使えます"},
        {{"--stamp-pdf", "a4.pdf", "-o", "out.png"}, cli::UsageError, "--output: 押印した PDF は PDF として書き出します（.png ではなく .pdf の名前を）"},
        {{"--stamp-pdf", "readonly.pdf", "-o", "readonly.pdf"}, cli::WriteFailed, "ファイル readonly.pdf を作成できません"},
#ifndef Q_OS_WIN
        {{"--stamp-pdf", "fifo.pdf"}, cli::UsageError, "PDF fifo.pdf を開けません: 通常のファイルではありません"},
#endif
    };
    // Read-only even for an administrator, who could write it all the same.
    write("readonly.pdf", makeDocument(1));
    QFile(path("readonly.pdf")).setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QByteArray readOnly = content("readonly.pdf");
#ifndef Q_OS_WIN
    // A FIFO would block the read until some program writes into it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.pdf")).constData(), 0600), 0);
#endif
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    for (const auto &c : cases) {
        QStringList args;
        for (const QString &arg : c.args)
            args << (arg.endsWith(QLatin1String(".pdf")) || arg.endsWith(QLatin1String(".png")) ? path(arg) : arg);
        EXPECT_EQ(run(args), c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(errors.contains(QString::fromUtf8(c.said))) << errors.toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before) << "nothing written";
    EXPECT_EQ(content("readonly.pdf"), readOnly);
}

// The password can come from standard input, away from the process list.
TEST_F(PdfStampTest, PasswordFromStandardInput) {
    write("a4.pdf", makeDocument(1));
    transform("a4.pdf", "locked.pdf", {"--encrypt", "user", "owner", "256", "--"});
    const ToolRun r = runTool(QStringLiteral(SEALDAY_EXECUTABLE),
                              {"--stamp-pdf", path("locked.pdf"), "--password", "-", "--at", "50,50"}, "user\n");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(qpdfCheck(path("locked_押印.pdf"), QStringLiteral("user")), QString());
}

// A file qpdf can read only by rebuilding its structure gets nothing
// appended: it is refused unless --repair asks for a repaired copy, and that
// copy never goes over the original.
TEST_F(PdfStampTest, DamagedFilesAreNeverRewrittenInPlace) {
    QByteArray damaged = makeDocument(1);
    const qsizetype at = damaged.lastIndexOf("startxref");
    ASSERT_GT(at, 0);
    damaged.replace(at + 10, damaged.indexOf("%%EOF", at) - at - 11, "999");
    write("damaged.pdf", damaged);

    EXPECT_EQ(run({"--stamp-pdf", path("damaged.pdf"), "--at", "50,50"}), cli::UsageError);
    EXPECT_TRUE(errors.contains(QStringLiteral("damaged.pdf は壊れているため、押印を書き加えられません（修復した写しに押印するには --repair）")))
        << errors.toStdString();
    EXPECT_EQ(run({"--stamp-pdf", path("damaged.pdf"), "--at", "50,50", "--repair", "-o", path("damaged.pdf")}),
              cli::UsageError);
    EXPECT_TRUE(errors.contains(QStringLiteral("元のファイルには押印を書き加えられません"))) << errors.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"damaged.pdf"});
    EXPECT_EQ(content("damaged.pdf"), damaged);

    ASSERT_EQ(run({"--stamp-pdf", path("damaged.pdf"), "--at", "50,50", "--repair"}), cli::Success) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("PDF が壊れていたため、修復した写しに押印しました"))) << errors.toStdString();
    EXPECT_EQ(qpdfCheck(path("damaged_押印.pdf")), QString());
    EXPECT_EQ(content("damaged.pdf"), damaged) << "the original stays as it was";
    EXPECT_EQ(ringCheck(path("damaged_押印.pdf"), {.centreMm = {50, 50}, .diameterMm = kDiameter}), QString());
}

// Files whose end qpdf and the other readers find, although it is not where
// the strictest reading wants it, get the seal appended, not a rewrite: bytes
// after %%EOF, no %%EOF at all, a startxref that points at the line break
// before its section.
TEST_F(PdfStampTest, UpdatesFollowTheEndReadersFind) {
    const QByteArray plain = makeDocument(1);
    const qsizetype startxref = plain.lastIndexOf("startxref");
    const qsizetype eof = plain.lastIndexOf("%%EOF");
    const QByteArray xrefAt = QByteArray::number(plain.lastIndexOf("\nxref"));
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"trailing", plain + QByteArray(1020, ' ')},
        {"trailingLines", plain + QByteArray(510, '\r').replace("\r", "\r\n")},
        {"noEof", plain.left(eof)},
        {"atSpace", plain.left(startxref) + "startxref\n" + xrefAt + "\n%%EOF\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        write(name + ".pdf", c.bytes);
        if (!checksOnHost()) { // the same bytes on every system: seen on Linux
            const QString check = qpdfCheck(path(name + ".pdf"));
            ASSERT_TRUE(check.isEmpty() || check.contains(QLatin1String("extraneous whitespace seen before xref")))
                << "the fixture is one qpdf reads without repair: " << check.toStdString();
        }
        ASSERT_EQ(run({"--stamp-pdf", path(name + ".pdf"), "--at", "50,60"}), cli::Success) << errors.toStdString();
        EXPECT_EQ(errors, QString()) << "no repair, nothing to say";
        const QByteArray stamped = content(name + "_押印.pdf");
        EXPECT_TRUE(stamped.startsWith(c.bytes));
        EXPECT_EQ(qpdfCheck(path(name + "_押印.pdf")), QString());
        EXPECT_EQ(stampsPerPage(name + "_押印.pdf"), std::vector<int>{1});
        // In place, it is appended to.
        ASSERT_EQ(run({"--stamp-pdf", path(name + ".pdf"), "--at", "50,60", "-o", path(name + ".pdf")}), cli::Success)
            << errors.toStdString();
        EXPECT_TRUE(content(name + ".pdf").startsWith(c.bytes));
        EXPECT_EQ(qpdfCheck(path(name + ".pdf")), QString());
    }
}

// The document stamped is the one that was read: a file changed in between,
// even by bytes that keep its size, is refused and nothing is written.
TEST_F(PdfStampTest, AFileChangedSinceItWasReadIsRefused) {
    const QByteArray original = makeDocument(1);
    // The same size, one byte of the binary comment on the second line changed.
    QByteArray sameSize = original;
    sameSize[original.indexOf('\n') + 2] = char(sameSize[original.indexOf('\n') + 2] ^ 1);
    const QByteArray longer = makeDocument(2);
    pdfstamp::SealStamp stamp;
    seal::SealDocument seal(seal::SealDocument::History::None);
    stamp.sealPdf = exporting::encodeSealPdf(seal.steps(), exporting::OutputSize{});
    for (const QByteArray &changed : {sameSize, longer}) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "in place" : "to a new file");
            write("doc.pdf", original);
            QFile::remove(path("out.pdf"));
            auto doc = pdfstamp::functions().open(path("doc.pdf"), {});
            write("doc.pdf", changed);
            try {
                pdfstamp::functions().saveStamped(*doc, {{0, {50, 50}}}, {stamp}, pdfstamp::StampMode::Annotation,
                                                  path(inPlace ? "doc.pdf" : "out.pdf"), {});
                ADD_FAILURE() << "saved";
            } catch (const pdfstamp::PdfProblem &problem) {
                EXPECT_EQ(problem.kind, pdfstamp::PdfProblem::Kind::Changed);
                EXPECT_EQ(problem.message(),
                          QStringLiteral("PDF doc.pdf は開いた後にほかのプログラムで変更されています。開き直してから押印してください"));
            }
            EXPECT_FALSE(QFile::exists(path("out.pdf")));
            EXPECT_EQ(content("doc.pdf"), changed);
        }
    }
}

// Several stamps written into one file at the same moment: each either
// lands or is refused, none is lost, and the file stays whole.
TEST_F(PdfStampTest, StampsAtTheSameMomentLoseNoSeal) {
    write("shared.pdf", makeDocument(1));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const char *place : {"top-left", "top-right", "bottom-left", "bottom-right"}) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(QStringLiteral(SEALDAY_EXECUTABLE),
                           {"--stamp-pdf", path("shared.pdf"), "--at", place, "-o", path("shared.pdf")});
    }
    int landed = 0;
    for (auto &process : runs) {
        ASSERT_TRUE(process->waitForFinished(120000));
        const QString said = QString::fromUtf8(process->readAllStandardError());
        if (process->exitCode() == 0)
            ++landed;
        else
            EXPECT_TRUE(said.contains(QStringLiteral("開いた後にほかのプログラムで変更されています"))) << said.toStdString();
    }
    EXPECT_GE(landed, 1);
    EXPECT_EQ(qpdfCheck(path("shared.pdf")), QString());
    EXPECT_EQ(stampsPerPage("shared.pdf"), std::vector<int>{landed});
}

// Pages that share one annotation array: the seal goes onto its own page only.
TEST_F(PdfStampTest, ASharedAnnotationArrayKeepsEachPagesSeals) {
    write("two.pdf", makeDocument(2));
    editDocument("two.pdf", "shared.pdf", [](QPDF &q) {
        QPDFObjectHandle note = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text "
                                                                             "/Rect [10 10 30 30] /Contents (note) >>"));
        QPDFObjectHandle annots = q.makeIndirectObject(QPDFObjectHandle::newArray({note}));
        for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(q).getAllPages())
            page.getObjectHandle().replaceKey("/Annots", annots);
    });
    ASSERT_EQ(run({"--stamp-pdf", path("shared.pdf"), "--page", "1"}), cli::Success) << errors.toStdString();
    EXPECT_EQ(stampsPerPage("shared_押印.pdf"), (std::vector<int>{1, 0}));
    QPDF q;
    q.processFile(qpdfFileName(path("shared_押印.pdf")).constData());
    EXPECT_EQ(annotationsOf(q, 0).size(), 2u) << "the note and the seal";
    EXPECT_EQ(annotationsOf(q, 1).size(), 1u) << "the note alone";
    ASSERT_EQ(run({"--stamp-pdf", path("shared_押印.pdf"), "--page", "2", "-o", path("again.pdf")}), cli::Success);
    EXPECT_EQ(stampsPerPage("again.pdf"), (std::vector<int>{1, 1}));
}

// Pages that MuPDF and Ghostscript draw as Poppler does only when the seal is
// well kept apart: a drawing that restores more states than it saves and
// leaves its scale behind, and a turn given as a real number.
TEST_F(PdfStampTest, EveryReaderShowsTheRingWhereItWasAsked) {
    for (Reader reader : {Reader::Poppler, Reader::MuPdf, Reader::Ghostscript})
        if (!checksOnHost() && readerTool(reader).isEmpty())
            FAIL() << readerName(reader) << " is not installed (the test command installs it)";
    write("a4.pdf", makeDocument(1));
    editDocument("a4.pdf", "unbalanced.pdf", [](QPDF &q) {
        QPDFPageObjectHelper page = QPDFPageDocumentHelper(q).getAllPages().at(0);
        page.addPageContents(QPDFObjectHandle::newStream(&q, "Q Q 0.5 0 0 0.5 0 0 cm 1 0 0 1 100 100 cm q 0 0 1 rg\n"), false);
    });
    editPage("a4.pdf", "real90.pdf", [](QPDFObjectHandle page) { page.replaceKey("/Rotate", QPDFObjectHandle::newReal(90.0, 1)); });
    editPage("a4.pdf", "nobox.pdf", [](QPDFObjectHandle page) {
        page.removeKey("/MediaBox");
        page.removeKey("/CropBox");
    });
    const struct {
        const char *name;
        QStringList extra;
        std::vector<Reader> readers;
    } cases[] = {
        {"unbalanced", {"--flatten"}, {Reader::Poppler, Reader::MuPdf, Reader::Ghostscript}},
        // Ghostscript draws annotations in the state the page's drawing left:
        // only a change of the page's content could help it, and a stamp
        // annotation leaves the content as it was.
        {"unbalanced", {}, {Reader::Poppler, Reader::MuPdf}},
        // Poppler ignores a real /Rotate; the others turn the page.
        {"real90", {"--flatten"}, {Reader::MuPdf, Reader::Ghostscript}},
        {"real90", {}, {Reader::MuPdf, Reader::Ghostscript}},
        // No page box: US Letter for Poppler and MuPDF, A4 for Ghostscript.
        {"nobox", {}, {Reader::Poppler, Reader::MuPdf}},
    };
    constexpr int dpi = 150;
    const QPointF centre(40, 30);
    for (const auto &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        SCOPED_TRACE(c.name + c.extra.join(' ').toStdString());
        QStringList args{"--stamp-pdf", path(name + ".pdf"), "--at", "40,30", "-o", path("out.pdf")};
        ASSERT_EQ(run(args << c.extra), cli::Success) << errors.toStdString();
        for (Reader reader : c.readers) {
            SCOPED_TRACE(readerName(reader));
            EXPECT_EQ(ringCheck(path("out.pdf"),
                                {.centreMm = centre, .diameterMm = kDiameter, .sizeMm = 0.4, .reader = reader, .dpi = dpi}),
                      QString());
            if (name == QLatin1String("real90") && !checksOnHost()) {
                const QImage page = renderPage(reader, path("out.pdf"), 0, dpi);
                EXPECT_GT(page.width(), page.height()) << "the page is seen turned";
            }
        }
    }
}

// Signatures: a certification that forbids changes is never broken; one
// that allows forms only, or a signed page drawn into, only on --force.
TEST_F(PdfStampTest, CertifiedAndSignedDocumentsAreStampedOnlyAsAllowed) {
    write("a4.pdf", makeDocument(1));
    auto certified = [&](const char *name, int level) {
        editDocument("a4.pdf", QString::fromLatin1(name), [level](QPDF &q) {
            QPDFObjectHandle signature = q.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Sig /Filter /Adobe.PPKLite /Reference [ << /Type /SigRef /TransformMethod /DocMDP "
                "/TransformParams << /Type /TransformParams /V /1.2 /P " + std::to_string(level) + " >> >> ] >>"));
            q.getRoot().replaceKey("/Perms", QPDFObjectHandle::parse("<< >>"));
            q.getRoot().getKey("/Perms").replaceKey("/DocMDP", signature);
        });
    };
    certified("nochanges.pdf", 1);
    certified("formsonly.pdf", 2);
    certified("annotations.pdf", 3);
    editDocument("a4.pdf", "signed.pdf", [](QPDF &q) {
        QPDFObjectHandle field = q.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /FT /Sig /T (Signature1) /Subtype /Widget /Rect [0 0 0 0] /V << /Type /Sig /Filter /Adobe.PPKLite >> >>"));
        q.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /SigFlags 3 >>"));
        q.getRoot().getKey("/AcroForm").replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
    });
    const struct {
        const char *file;
        QStringList extra;
        int code;
        const char *said;
    } cases[] = {
        {"nochanges.pdf", {}, cli::UsageError, "nochanges.pdf は作成者の証明署名によって変更が禁止されています"},
        {"nochanges.pdf", {"--force"}, cli::UsageError, "変更が禁止されています"},
        {"formsonly.pdf", {}, cli::UsageError, "formsonly.pdf には証明署名があり、押印すると証明が無効になります（それでも押印するには --force）"},
        {"formsonly.pdf", {"--force"}, cli::Success, ""},
        {"annotations.pdf", {}, cli::Success, ""},
        {"signed.pdf", {}, cli::Success, ""},
        {"signed.pdf", {"--flatten"}, cli::UsageError, "--flatten: PDF " },
        {"signed.pdf", {"--flatten", "--force"}, cli::Success, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + (" " + c.extra.join(' ')).toStdString());
        const QString out = path(QStringLiteral("out.pdf"));
        QFile::remove(out);
        QStringList args{"--stamp-pdf", path(QString::fromLatin1(c.file)), "-o", out};
        EXPECT_EQ(run(args << c.extra), c.code) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QString::fromUtf8(c.said))) << errors.toStdString();
        EXPECT_EQ(QFile::exists(out), c.code == cli::Success);
    }
    // Its signature holds no signed bytes: stamped over, and said to be broken.
    EXPECT_TRUE(errors.contains(QStringLiteral("署名 'Signature1'")) && errors.contains(QStringLiteral("はすでに無効です"))) << errors.toStdString();
}

// A batch stamps the PDFs its rows name, each where its row says, into the
// output folder; a bad row is reported and the others are made.
TEST_F(PdfStampTest, BatchRowsStampTheirPdfs) {
    write("a.pdf", makeDocument(2));
    write("b.pdf", makeDocument(1));
    QDir().mkpath(path("out"));
    write("rows.csv", QStringLiteral("pdf,page,x,y,lower,output\n"
                                     "%1,2,50,60,田中,\n"
                                     "%2,,,,佐藤,b-signed.pdf\n"
                                     "%2,5,,,鈴木,\n"
                                     "%2,,40,,高橋,\n")
                          .arg(path("a.pdf"), path("b.pdf"))
                          .toUtf8());
    EXPECT_EQ(run({"--batch", path("rows.csv"), "--output-dir", path("out"), "--margin", "15"}), cli::WriteFailed);
    // Lines 4 and 5 are one route into b_押印.pdf: line 5 refused, none of it goes in.
    EXPECT_TRUE(errors.contains(QStringLiteral("line 5: y: x と y は両方とも書いてください"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("line 4: pdf: 同じ PDF の line 5 を押印できないため、押印していません"))) << errors.toStdString();
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files), (QStringList{"a_押印.pdf", "b-signed.pdf"}));

    EXPECT_EQ(ringCheck(path("out/a_押印.pdf"), {.page = 1, .centreMm = {50, 60}, .diameterMm = kDiameter}), QString());
    const QPointF corner(210 - 15 - 9, 15 + 9); // top-right, 15 mm in
    EXPECT_EQ(ringCheck(path("out/b-signed.pdf"), {.centreMm = corner, .diameterMm = kDiameter}), QString());
    for (const char *name : {"out/a_押印.pdf", "out/b-signed.pdf"})
        EXPECT_EQ(qpdfCheck(path(QString::fromUtf8(name))), QString()) << name;
}

#ifdef SEALDAY_FAILING_SYNC
// A disk that cannot keep what is written (every sync fails with EIO): each
// writer says so, exits with 1, and the file that was there keeps its bytes.
TEST_F(PdfStampTest, AFailedSyncIsAFailureAndKeepsTheOldFile) {
    write("a4.pdf", makeDocument(1));
    write("old.png", "old seal");
    write("old.pdf", "old stamped copy");
    QDir().mkpath(path("out"));
    write("out/row.png", "old row");
    write("rows.csv", "output,lower\nrow.png,田中\n");
    const struct {
        QStringList args;
        const char *kept;
    } cases[] = {
        {{"-o", path("old.png")}, "old.png"},
        {{"--stamp-pdf", path("a4.pdf"), "-o", path("old.pdf")}, "old.pdf"},
        {{"--stamp-pdf", path("a4.pdf"), "-o", path("a4.pdf")}, "a4.pdf"},
        {{"--batch", path("rows.csv"), "--output-dir", path("out")}, "out/row.png"},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", SEALDAY_FAILING_SYNC);
    // An ASan build's runtime wants to come first; the stand-in disk is harmless before it.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QString kept = QString::fromLatin1(c.kept);
        const QByteArray before = content(kept);
        QProcess sealday;
        sealday.setProcessEnvironment(env);
        sealday.start(QStringLiteral(SEALDAY_EXECUTABLE), c.args);
        ASSERT_TRUE(sealday.waitForFinished(120000));
        const QString said = QString::fromUtf8(sealday.readAllStandardError());
        EXPECT_EQ(sealday.exitCode(), cli::WriteFailed) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromLocal8Bit(std::strerror(EIO)))) << said.toStdString();
        EXPECT_EQ(content(kept), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QLatin1String(".old")), QStringList())
            << "no temporary file left";
    }
}
#endif

// A PDF open in a viewer that lets others only read it, as Acrobat holds the
// files it shows, under a name with Japanese and a space: stamping into it
// says why it cannot and keeps its bytes; stamping beside it works.
TEST_F(PdfStampTest, APdfOpenInAViewerKeepsItsBytes) {
#ifndef Q_OS_WIN
    GTEST_SKIP() << "a viewer's share mode as Windows has it";
#else
    const QString name = QStringLiteral("申請 書.pdf");
    write(name, makeDocument(1));
    const QByteArray original = content(name);
    HANDLE viewer = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path(name)).utf16()),
                                GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run({"--stamp-pdf", path(name), "--at", "50,50", "-o", path(name)}), cli::WriteFailed);
    EXPECT_TRUE(errors.contains(name)) << errors.toStdString();
    EXPECT_EQ(content(name), original);
    ASSERT_EQ(run({"--stamp-pdf", path(name), "--at", "50,50"}), cli::Success) << errors.toStdString();
    CloseHandle(viewer);
    const QString out = path(QStringLiteral("申請 書_押印.pdf"));
    EXPECT_TRUE(content(QStringLiteral("申請 書_押印.pdf")).startsWith(original));
    EXPECT_EQ(qpdfCheck(out), QString());
    EXPECT_EQ(ringCheck(out, {.centreMm = {50, 50}, .diameterMm = kDiameter}), QString());
#endif
}

// Japanese text in a font the PDF does not embed, as Japanese tools write it,
// is drawn in the page view: on a Windows without Japanese faces (English
// Windows, Wine) with the faces the program brings.
TEST_F(PdfStampTest, JapaneseTextInAFontNotEmbeddedIsShown) {
    write("japanese.pdf", unembeddedJapaneseDocument());
    constexpr double dpi = 100;
    std::mutex mutex;
    std::condition_variable done;
    QImage page;
    auto renderer = pdfstamp::makePageRenderer([&](int, double dotsPerInch, const QImage &image) {
        const std::lock_guard lock(mutex);
        if (dotsPerInch == dpi)
            page = image.copy();
        done.notify_all();
    });
    ASSERT_EQ(renderer->load(path("japanese.pdf"), {}, {0}, {}), std::nullopt);
    renderer->want({{0, dpi}});
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return !page.isNull(); }));
    // The three characters: from 1 inch in, 36 pt tall above the baseline at 122 pt from the top.
    const QRect text(90, 105, 180, 75);
    int dark = 0;
    for (int y = text.top(); y <= text.bottom(); ++y)
        for (int x = text.left(); x <= text.right(); ++x)
            dark += qGray(page.pixel(x, y)) < 128;
    EXPECT_GT(dark, 300) << "the text is not drawn";
    int elsewhere = 0;
    for (int y = 300; y < 400; ++y)
        for (int x = 90; x < 270; ++x)
            elsewhere += qGray(page.pixel(x, y)) < 128;
    EXPECT_EQ(elsewhere, 0);
}
