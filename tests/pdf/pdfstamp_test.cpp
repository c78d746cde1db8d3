#include "cli/commandline.h"
#include "pdf/pdfdocument.h"
#include "pdftesting.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <functional>

using namespace pdftesting;

namespace {

constexpr int kDpi = 600;
constexpr double kDiameter = 18;

class PdfStampTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
            GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
        for (const char *name : {"qpdf", "pdftoppm"})
            if (tool(name).isEmpty())
#ifdef Q_OS_WIN
                GTEST_SKIP() << name << " is not on this system";
#else
                FAIL() << name << " is not installed (the test command installs it)";
#endif
    }
    int run(QStringList args) {
        args.prepend(QStringLiteral("sealday"));
        FILE *out = std::tmpfile();
        FILE *err = std::tmpfile();
        const int code = cli::runCommandLine(args, out, err, QDate(2026, 12, 16));
        std::fclose(out);
        std::rewind(err);
        QByteArray bytes;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, err)) > 0;)
            bytes.append(buffer, qsizetype(n));
        std::fclose(err);
        errors = QString::fromUtf8(bytes);
        return code;
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    QByteArray content(const QString &name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString &name, const QByteArray &bytes) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // qpdf's command line turns `from` into `to`.
    void transform(const QString &from, const QString &to, QStringList args) {
        args << path(from) << path(to);
        const ToolRun r = runTool(tool("qpdf"), args);
        ASSERT_TRUE(r.code == 0 || r.code == 3) << r.err.toStdString();
    }
    // qpdf's library changes the first page's dictionary.
    void editPage(const QString &from, const QString &to, const std::function<void(QPDFObjectHandle)> &edit) {
        QPDF q;
        q.processFile(QFile::encodeName(path(from)).constData());
        edit(QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle());
        QPDFWriter w(q, QFile::encodeName(path(to)).constData());
        w.write();
    }

    QTemporaryDir dir;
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

        const QImage image = renderAround(out, 0, c.centre, 2 * kDiameter, kDpi, QString::fromLatin1(c.password));
        ASSERT_FALSE(image.isNull());
        const Ink ink = redInk(image, kDpi);
        EXPECT_NEAR(ink.boxMm.center().x(), c.centre.x(), 0.5);
        EXPECT_NEAR(ink.boxMm.center().y(), c.centre.y(), 0.5);
        EXPECT_NEAR(ink.boxMm.width(), kDiameter, 0.1);
        EXPECT_NEAR(ink.boxMm.height(), kDiameter, 0.1);
        EXPECT_GT(ink.bottom, 2 * ink.top + 100) << "the lower text is below";
        EXPECT_LT(std::abs(ink.left - ink.right), (ink.left + ink.right) / 4 + 20) << "and not beside";
    }
}
