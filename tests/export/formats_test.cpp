/*
 * Encodes a stamped seal document as PNG, SVG and PDF and measures the results: pixel and page
 * sizes, transparency, and the ring's diameter in millimetres. The fixture stamps a date and an
 * upper text, and the encoders get the document's steps with an output size. To compare like with
 * like, the SVG is painted by a small reader here and set against the PNG, while the PDF is
 * rendered by pdftoppm. The last two tests need no document and cover the choice of file type and
 * the reading of the size dialog's input.
 */
#include "app/outputsizedialog.h"
#include "app/savedialog.h"
#include "export/formats.h"
#include "export/savefile.h"
#include "platform/error.h"
#include "seal/sealdocument.h"
#include "testsupport.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <vector>

using namespace exporting;

namespace {

class FormatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so without the font nothing is
        // measured.
        if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
            GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
        document.stampDate(QStringLiteral("R8.12.16"));
        document.stampText(seal::TextField::Upper, QStringLiteral("経理"));
    }
    seal::SealDocument document;
};

// Gives -1 when the svg tag has no such attribute in millimetres, which fails the comparisons that
// use it.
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
        // The picture is 238 units wide and its ring 233, so an 18 mm ring needs a side of 238 *
        // 18 / 233 = 18.39 mm. At 600 dpi that is 434.3 pixels, rounded up to 435.
        const int side = int(std::ceil(238 * 18.0 / 233 / 25.4 * dpi));
        EXPECT_EQ(png.size(), QSize(side, side)) << dpi;
        EXPECT_TRUE(png.hasAlphaChannel());
        EXPECT_EQ(png.dotsPerMeterX(), qRound(dpi / 0.0254)) << "pHYs: an office program inserts it at 18 mm";
        EXPECT_EQ(png.pixelColor(0, 0).alpha(), 0) << "no paper in the corner";
        // Pixels per picture unit. The ring's outer edge is (238 - 233) / 2 = 2.5 units from the
        // top, so the point (119, 4.5) lies inside its line.
        const double k = side / 238.0;
        const QColor ring = png.pixelColor(int(119 * k), int(4.5 * k));
        EXPECT_EQ(ring.alpha(), 255);
        EXPECT_EQ(ring.red(), 255);
        // The ring's outer diameter is the chosen 18 mm.
        int left = 0;
        // Walks in along the middle row to the first pixel at least half covered. The ring is
        // centred, so the same margin is taken off on the right.
        while (png.pixelColor(left, int(119 * k)).alpha() < 128)
            ++left;
        EXPECT_NEAR((side - 2 * left) / double(dpi) * 25.4, 18.0, 0.2);
    }
}

TEST_F(FormatsTest, SvgInMillimetresWithOutlinesOnly) {
    const QByteArray svg = encodeSealSvg(document.steps(), OutputSize{16, 600});
    // The document's side is larger than the ring: 238 * 16 / 233 = 16.34 mm for a ring of 16 mm.
    const double side = 238 * 16.0 / 233;
    EXPECT_NEAR(attributeMm(svg, "width"), side, 0.02);
    EXPECT_NEAR(attributeMm(svg, "height"), side, 0.02);
    EXPECT_FALSE(svg.contains("<text")) << "glyphs are outlines: no font needed to show it";
    EXPECT_TRUE(svg.contains("<path"));
    EXPECT_FALSE(svg.contains("fill=\"#ffffff\"")) << "no white paper";
}

namespace {

// Paints the SVG the seal writer makes (paths of M, L and C with fills and
// strokes, nothing else) with QPainter, `side` pixels square at `dpi` (its
// units are hundredths of a millimetre).
QImage paintOwnSvg(const QByteArray &svg, int side, int dpi) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // An inch is 2540 hundredths of a millimetre, so this scale turns the SVG's units into pixels.
    painter.scale(dpi / 2540.0, dpi / 2540.0);
    const QRegularExpression element(QStringLiteral("<path d=\"([^\"]*)\"([^>]*)/>"));
    const QRegularExpression attribute(QStringLiteral("([a-z-]+)=\"([^\"]*)\""));
    for (auto it = element.globalMatch(QString::fromUtf8(svg)); it.hasNext();) {
        const auto m = it.next();
        QPainterPath path;
        QList<QPointF> curve;
        // Splits in front of each letter or space without consuming it, so a token is one leading
        // character and one point: "C1,2 3,4 5,6" gives "C1,2", " 3,4" and " 5,6". A space right
        // before a letter would make a token of its own and be taken for a curve point at 0,0.
        for (const QString &token : m.captured(1).split(QRegularExpression(QStringLiteral("(?=[MLC ])")), Qt::SkipEmptyParts)) {
            const QChar op = token.at(0);
            const QStringList xy = token.mid(1).split(QLatin1Char(','));
            const QPointF p(xy.value(0).toDouble(), xy.value(1).toDouble());
            if (op == QLatin1Char('M'))
                path.moveTo(p);
            else if (op == QLatin1Char('L'))
                path.lineTo(p);
            else
                curve << p;
            // Two control points and the end point complete a curve; clearing the list lets the
            // next one start afresh.
            if (curve.size() == 3) {
                path.cubicTo(curve[0], curve[1], curve[2]);
                curve.clear();
            }
        }
        QHash<QString, QString> a;
        for (auto at = attribute.globalMatch(m.captured(2)); at.hasNext();) {
            const auto am = at.next();
            a.insert(am.captured(1), am.captured(2));
        }
        // An attribute that is absent gets SVG's default: the nonzero fill rule here, and butt
        // caps and miter joins for the strokes below.
        path.setFillRule(a.value("fill-rule") == "evenodd" ? Qt::OddEvenFill : Qt::WindingFill);
        if (a.value("fill") != "none")
            painter.fillPath(path, QColor(a.value("fill")));
        if (a.contains("stroke")) {
            QPen pen(QColor(a.value("stroke")), a.value("stroke-width").toDouble());
            pen.setCapStyle(a.value("stroke-linecap") == "round" ? Qt::RoundCap : Qt::FlatCap);
            pen.setJoinStyle(a.value("stroke-linejoin") == "round" ? Qt::RoundJoin : Qt::MiterJoin);
            painter.strokePath(path, pen);
        }
    }
    return image;
}

} // namespace

// A later stamp whitens what earlier strokes and stamps left in its field;
// the SVG cuts them on the geometry, so it shows what the PNG shows.
TEST_F(FormatsTest, SvgShowsWhatThePngShows) {
    document.beginStroke(QPoint(40, 170));
    // A zigzag: 50, 70, 90 and so on go down to 215, while 60, 80 and so on go up to 160. It comes
    // before the lower stamp so that the stamp finds ink to whiten; the diagonal comes after it,
    // so no later stamp cuts it.
    for (int x = 50; x <= 200; x += 10)
        document.extendStroke(QPoint(x, x % 20 ? 215 : 160));
    document.endStroke(QPoint(200, 120));
    document.stampText(seal::TextField::Lower, QStringLiteral("田中"));
    document.beginStroke(QPoint(30, 40));
    document.extendStroke(QPoint(200, 200));
    document.endStroke(QPoint(200, 200));
    const OutputSize size{18, 300};
    QImage png;
    ASSERT_TRUE(png.loadFromData(encodeSealPng(document.steps(), size), "PNG"));
    png = png.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage svg = paintOwnSvg(encodeSealSvg(document.steps(), size), png.width(), 300);
    int differ = 0, painted = 0;
    for (int y = 0; y < png.height(); ++y) {
        for (int x = 0; x < png.width(); ++x) {
            // Only alpha is compared, and only a gap of more than 128 counts, so that slight
            // differences in smoothing along the edges pass.
            const int a = qAlpha(png.pixel(x, y)), b = qAlpha(svg.pixel(x, y));
            painted += a > 128;
            differ += std::abs(a - b) > 128;
        }
    }
    // Makes sure there is a picture to compare, and gives the limit below a meaning: 5001 painted
    // pixels allow fewer than 50 to differ.
    EXPECT_GT(painted, 5000);
    EXPECT_LT(differ, painted / 100) << differ << " of " << painted << " painted pixels differ";
}

TEST_F(FormatsTest, PdfPageIsTheSealsSize) {
    const QByteArray pdf = encodeSealPdf(document.steps(), OutputSize{18, 600});
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    const auto m = QRegularExpression(QStringLiteral("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]")).match(QString::fromLatin1(pdf));
    ASSERT_TRUE(m.hasMatch());
    // A PDF point is 1/72 inch, so the 18.39 mm side comes to about 52.1 points.
    const double points = 238 * 18.0 / 233 / 25.4 * 72;
    EXPECT_NEAR(m.captured(1).toDouble(), points, 0.5);
    EXPECT_NEAR(m.captured(2).toDouble(), points, 0.5);
}

namespace {

// Where an edge of ink lies in a row, to a fraction of a pixel: the first and
// last touched pixels count by how much of them is covered.
std::pair<double, double> inkEdges(const std::vector<double> &coverage) {
    size_t first = 0, last = coverage.size();
    while (first < coverage.size() && coverage[first] <= 0)
        ++first;
    while (last > first && coverage[last - 1] <= 0)
        --last;
    // A row without ink gives a width of 0, which fails the diameter checks.
    if (first >= last)
        return {0, 0};
    // For coverages 0, 0.25, 1, 0.5, 0 the edges are 1 + 1 - 0.25 = 1.75 and 3 + 0.5 = 3.5, so the
    // ink is 1.75 pixels wide, the sum of the coverages.
    return {double(first) + 1 - coverage[first], double(last - 1) + coverage[last - 1]};
}

} // namespace

// The ring's outer diameter is what was asked, within 0.01 mm, in every
// type; the PDF page is exactly the seal's size.
TEST_F(FormatsTest, RingDiameterIsExactInEveryType) {
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
#ifdef Q_OS_WIN
    if (pdftoppm.isEmpty())
        GTEST_SKIP() << "no pdftoppm on this system (Poppler's tools come with Linux)";
#endif
    // Other than on Windows a missing tool fails the test, so the PDF check cannot drop out
    // unnoticed.
    ASSERT_FALSE(pdftoppm.isEmpty()) << "poppler-utils is not installed";
    QTemporaryDir dir;
    for (const double asked : {10.0, 18.5, 33.3, 60.0}) {
        const OutputSize size{asked, 600};
        const double sideMm = size.sideMm();

        const QImage png = QImage::fromData(encodeSealPng(document.steps(), size), "PNG");
        std::vector<double> row;
        // 119 is half of 238: the row through the ring's centre, where the distance between the
        // outermost ink is the full diameter. Stamped text inside the ring does not affect it.
        const int y = int(119 * size.scaleAt(size.dpi));
        for (int x = 0; x < png.width(); ++x)
            row.push_back(png.pixelColor(x, y).alphaF());
        auto [left, right] = inkEdges(row);
        // Divides by the density written in the PNG, not the one asked for, so a wrong density
        // fails as well as a wrong pixel count.
        EXPECT_NEAR((right - left) / (png.dotsPerMeterX() / 1000.0), asked, 0.01) << "PNG at " << asked << " mm";

        const QByteArray svg = encodeSealSvg(document.steps(), size);
        // The width is that of the whole picture; 233 / 238 brings it back to the ring.
        EXPECT_NEAR(attributeMm(svg, "width") * 233 / 238, asked, 0.01) << "SVG at " << asked << " mm";

        const QByteArray pdf = encodeSealPdf(document.steps(), size);
        const auto box = QRegularExpression(QStringLiteral("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]")).match(QString::fromLatin1(pdf));
        ASSERT_TRUE(box.hasMatch());
        EXPECT_NEAR(box.captured(1).toDouble() / 72 * 25.4, sideMm, 0.001) << "the page at " << asked << " mm";
        EXPECT_NEAR(box.captured(2).toDouble() / 72 * 25.4, sideMm, 0.001);
        const QString file = dir.filePath(QStringLiteral("seal.pdf"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(pdf);
        // Closing flushes QFile's buffer, so the renderer, another process, finds the whole file.
        out.close();
        // One row through the centre at 2400 dpi, on white: the green falls where the red ink is.
        constexpr int kDpi = 2400;
        const int side = int(std::ceil(sideMm / 25.4 * kDpi));
        QProcess render;
        // Renders a strip one pixel high in place of the page, which at 60 mm would be 5791 pixels
        // square.
        render.start(pdftoppm, {"-r", QString::number(kDpi), "-x", "0", "-y", QString::number(side / 2), "-W",
                                QString::number(side), "-H", "1", "-png", "-singlefile", file, dir.filePath("row")});
        ASSERT_TRUE(render.waitForFinished(60000));
        ASSERT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
        const QImage rendered(dir.filePath(QStringLiteral("row.png")));
        ASSERT_FALSE(rendered.isNull());
        row.clear();
        for (int x = 0; x < rendered.width(); ++x)
            row.push_back(1 - rendered.pixelColor(x, 0).greenF());
        std::tie(left, right) = inkEdges(row);
        // A pixel at 2400 dpi is about 0.0106 mm, more than the tolerance, so the partial coverage
        // that inkEdges counts is needed here.
        EXPECT_NEAR((right - left) / kDpi * 25.4, asked, 0.01) << "PDF at " << asked << " mm";
    }
}

// A known extension wins in upper or lower case. With an unknown one, none, or only a dot, the
// filter decides; by these rows the filters are BMP, PNG, SVG and PDF in that order.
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

// Both ends of each range are accepted: 10 to 60 mm and 72 to 2400 dpi. The diameter may have a
// fraction but the resolution may not. "nan" has its own row because Qt's conversion to double
// accepts the word as a number.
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
            // The message must begin with the name of the field at fault. Accepted rows have a
            // null message, so it is read only for refused ones.
            EXPECT_TRUE(why.startsWith(QString::fromUtf8(c.message))) << why.toStdString();
        }
    }
}
