#include "app/outputsizedialog.h"
#include "app/savedialog.h"
#include "export/formats.h"
#include "export/savefile.h"
#include "platform/error.h"
#include "seal/sealdocument.h"
#include "testsupport.h"

#include <QFontDatabase>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace exporting;

namespace {

class FormatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
            GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
        document.stampDate(QStringLiteral("R8.12.16"));
        document.stampText(seal::TextField::Upper, QStringLiteral("経理"));
    }
    seal::SealDocument document;
};

double attributeMm(const QByteArray &svg, const char *name) {
    const QRegularExpression re(QStringLiteral("<svg[^>]*\\b%1=\"([0-9.]+)mm\"").arg(QLatin1String(name)));
    const auto m = re.match(QString::fromUtf8(svg));
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

} // namespace

TEST_F(FormatsTest, PngIsTransparentAtItsRealSize) {
    for (int dpi : {600, 1200}) {
        const OutputSize size{18, dpi};
        QImage png;
        ASSERT_TRUE(png.loadFromData(encodeSealPng(document.steps(), size), "PNG"));
        const int side = int(std::ceil(238 * 18.0 / 233 / 25.4 * dpi));
        EXPECT_EQ(png.size(), QSize(side, side)) << dpi;
        EXPECT_TRUE(png.hasAlphaChannel());
        EXPECT_EQ(png.dotsPerMeterX(), qRound(dpi / 0.0254)) << "pHYs: an office program inserts it at 18 mm";
        EXPECT_EQ(png.pixelColor(0, 0).alpha(), 0) << "no paper in the corner";
        const double k = side / 238.0;
        const QColor ring = png.pixelColor(int(119 * k), int(4.5 * k));
        EXPECT_EQ(ring.alpha(), 255);
        EXPECT_EQ(ring.red(), 255);
        // The ring's outer diameter is the chosen 18 mm.
        int left = 0;
        while (png.pixelColor(left, int(119 * k)).alpha() < 128)
            ++left;
        EXPECT_NEAR((side - 2 * left) / double(dpi) * 25.4, 18.0, 0.2);
    }
}

TEST_F(FormatsTest, SvgInMillimetresWithOutlinesOnly) {
    const QByteArray svg = encodeSealSvg(document.steps(), OutputSize{16, 600});
    const double side = 238 * 16.0 / 233;
    EXPECT_NEAR(attributeMm(svg, "width"), side, 0.02);
    EXPECT_NEAR(attributeMm(svg, "height"), side, 0.02);
    EXPECT_FALSE(svg.contains("<text")) << "glyphs are outlines: no font needed to show it";
    EXPECT_TRUE(svg.contains("<path"));
    EXPECT_FALSE(svg.contains("fill=\"#ffffff\"")) << "no white paper";
}

TEST_F(FormatsTest, PdfPageIsTheSealsSize) {
    const QByteArray pdf = encodeSealPdf(document.steps(), OutputSize{18, 600});
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    const auto m = QRegularExpression(QStringLiteral("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]")).match(QString::fromLatin1(pdf));
    ASSERT_TRUE(m.hasMatch());
    const double points = 238 * 18.0 / 233 / 25.4 * 72;
    EXPECT_NEAR(m.captured(1).toDouble(), points, 0.5);
    EXPECT_NEAR(m.captured(2).toDouble(), points, 0.5);
}

TEST(SaveTypes, TypedExtensionWinsOverTheFilter) {
    const QStringList filters = saveTypeFilters();
    const struct {
        const char *path;
        int filter;
        SealFormat format;
    } cases[] = {
        {"/t/seal.png", 0, SealFormat::Png},  {"/t/seal.PDF", 1, SealFormat::Pdf}, {"/t/seal.Svg", 3, SealFormat::Svg},
        {"/t/seal.bmp", 1, SealFormat::Bmp},  {"/t/seal", 2, SealFormat::Svg},     {"/t/seal.txt", 3, SealFormat::Pdf},
        {"/t/seal.jpeg", 1, SealFormat::Png}, {"/t/seal.", 0, SealFormat::Bmp},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chosenFormat(QString::fromLatin1(c.path), filters[c.filter]), c.format) << c.path;
}

TEST(OutputSizeInput, RangesAndNumbers) {
    const struct {
        const char *diameter, *dpi;
        bool ok;
        const char *message;
    } cases[] = {
        {"18", "600", true, nullptr},       {"10", "72", true, nullptr},     {"60", "2400", true, nullptr},
        {" 16.5 ", "1200", true, nullptr},  {"１８", "６００", true, nullptr}, // full-width digits
        {"9.99", "600", false, "直径"},     {"60.01", "600", false, "直径"}, {"abc", "600", false, "直径"},
        {"", "600", false, "直径"},         {"18", "71", false, "解像度"},   {"18", "2401", false, "解像度"},
        {"18", "600.5", false, "解像度"},   {"18", "x", false, "解像度"},    {"nan", "600", false, "直径"},
    };
    for (const auto &c : cases) {
        QString why;
        const auto size = OutputSizeDialog::parse(QString::fromUtf8(c.diameter), QString::fromUtf8(c.dpi), &why);
        EXPECT_EQ(size.has_value(), c.ok) << c.diameter << " " << c.dpi;
        if (!c.ok) {
            EXPECT_TRUE(why.startsWith(QString::fromUtf8(c.message))) << why.toStdString();
        }
    }
}
