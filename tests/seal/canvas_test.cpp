#include "platform/fontcoverage.h"
#include "seal/fonts.h"
#include "seal/sealcanvas.h"
#include "testsupport.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>

using seal::scaleRounded;
using seal::SealCanvas;

namespace {

class CanvasTest : public ::testing::Test {
protected:
    CanvasTest() {
        picture.fill(Qt::black);
    }
    bool ipaInstalled() const { return QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")); }
    void useStampFont(int points) {
        canvas.setFontFace(seal::kStampFace);
        canvas.setFontColor(QColor(255, 0, 0));
        canvas.setFontPoints(points);
    }

    QImage picture{238, 238, QImage::Format_BGR888};
    SealCanvas canvas{picture, 96};
};

} // namespace

TEST(scaleRounded, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(scaleRounded(49, 96, 72), 65);  // 65.33
    EXPECT_EQ(scaleRounded(65, 72, 96), 49);  // 48.75
    EXPECT_EQ(scaleRounded(1, 3, 2), 2);      // 1.5
    EXPECT_EQ(scaleRounded(-1, 3, 2), -2);
    EXPECT_EQ(scaleRounded(5, 1, -2), -3);
    EXPECT_EQ(scaleRounded(2000000000, 3, 4), 1500000000); // no overflow in between
}

TEST_F(CanvasTest, InitialState) {
    EXPECT_EQ(canvas.penColor(), QColor(Qt::black));
    EXPECT_EQ(canvas.penWidth(), 1);
    EXPECT_EQ(canvas.brushColor(), QColor(Qt::white));
    EXPECT_EQ(canvas.penPos(), QPoint(0, 0));
}

TEST_F(CanvasTest, EraseRectExcludesRightColumnAndBottomRow) {
    canvas.eraseRect(0, 0, 238, 1);
    EXPECT_EQ(countColour(picture, kWhite, 0, 0, 238, 238), 238);
    EXPECT_EQ(countColour(picture, kWhite, 0, 0, 238, 1), 238);

    picture.fill(Qt::black);
    canvas.eraseRect(16, 90, 223, 150);
    EXPECT_EQ(countColour(picture, kWhite, 0, 0, 238, 238), 207 * 60);
    EXPECT_EQ(countColour(picture, kWhite, 16, 90, 223, 150), 207 * 60);
    EXPECT_EQ(canvas.revision(), 2);

    picture.fill(Qt::black);
    canvas.eraseRect(-10, -10, 5, 5000); // clipped
    EXPECT_EQ(countColour(picture, kWhite, 0, 0, 238, 238), 5 * 238);
    canvas.eraseRect(50, 50, 50, 60); // empty
    EXPECT_EQ(countColour(picture, kWhite, 0, 0, 238, 238), 5 * 238);
}

TEST(CanvasFontSize, PointsToHeightAndBack) {
    QImage picture(238, 238, QImage::Format_BGR888);
    const struct {
        int lpy, points, height, back;
    } cases[] = {
        {96, 49, -65, 49}, {96, 1, -1, 1}, {96, 0, 0, 0}, {96, -1, 1, -1}, {96, -2, 3, -2},
        {120, 49, -82, 49}, {72, 30, -30, 30},
    };
    for (const auto &c : cases) {
        SealCanvas canvas(picture, c.lpy);
        canvas.setFontPoints(c.points);
        EXPECT_EQ(canvas.fontHeight(), c.height) << c.lpy << " ppi, " << c.points << " pt";
        EXPECT_EQ(canvas.fontPoints(), c.back) << c.lpy << " ppi, " << c.points << " pt";
    }
    // One point less is always one point less at 72 ppi and above.
    for (int lpy : {72, 96, 120, 144, 192})
        for (int p = 1; p <= 60; ++p) {
            SealCanvas canvas(picture, lpy);
            canvas.setFontPoints(p);
            ASSERT_EQ(canvas.fontPoints(), p) << lpy << " ppi, " << p << " pt";
        }
}

TEST_F(CanvasTest, ThinLinesIncludeStartAndExcludeEnd) {
    canvas.setPenColor(Qt::white);
    const struct {
        QPoint from, to;
        int pixels;
    } cases[] = {
        {{10, 10}, {20, 10}, 10},  // horizontal
        {{20, 30}, {10, 30}, 10},  // right to left
        {{40, 40}, {40, 45}, 5},   // vertical
        {{50, 50}, {60, 60}, 10},  // diagonal
        {{70, 70}, {70, 70}, 0},   // no length: no pixel
    };
    for (const auto &c : cases) {
        picture.fill(Qt::black);
        canvas.penMoveTo(c.from.x(), c.from.y());
        canvas.penLineTo(c.to.x(), c.to.y());
        EXPECT_EQ(countColour(picture, kWhite, 0, 0, 238, 238), c.pixels) << c.from.x() << "," << c.from.y();
        if (c.pixels > 0) {
            EXPECT_EQ(rgbAt(picture, c.from.x(), c.from.y()), kWhite);
        }
        EXPECT_EQ(rgbAt(picture, c.to.x(), c.to.y()), kBlack);
        EXPECT_EQ(canvas.penPos(), c.to);
    }
    picture.fill(Qt::black);
    canvas.penMoveTo(10, 10);
    canvas.penLineTo(20, 10);
    EXPECT_EQ(countColour(picture, kWhite, 10, 10, 20, 11), 10);
}

TEST_F(CanvasTest, LinesAreClippedToThePicture) {
    canvas.setPenColor(Qt::white);
    canvas.penMoveTo(-50, 100);
    canvas.penLineTo(300, 100);
    EXPECT_EQ(countColour(picture, kWhite, 0, 0, 238, 238), 238);
    EXPECT_EQ(countColour(picture, kWhite, 0, 100, 238, 101), 238);

    picture.fill(Qt::black);
    canvas.setPenWidth(4);
    canvas.penMoveTo(-3000, -20);
    canvas.penLineTo(20, 20);
    EXPECT_GT(countColour(picture, kWhite, 0, 0, 238, 238), 0);
    EXPECT_EQ(rgbAt(picture, 20, 20), kWhite);
    EXPECT_EQ(countColour(picture, kWhite, 23, 0, 238, 238), 0);
}

TEST_F(CanvasTest, WideLinesCoverBothEndsWithRoundCaps) {
    canvas.setPenColor(Qt::white);
    canvas.setPenWidth(4);
    canvas.penMoveTo(30, 50);
    canvas.penLineTo(90, 50);
    EXPECT_EQ(rgbAt(picture, 30, 50), kWhite);
    EXPECT_EQ(rgbAt(picture, 90, 50), kWhite);
    // About four rows thick along the line, rounded past the ends.
    const int middleRows = countColour(picture, kWhite, 60, 0, 61, 238);
    EXPECT_GE(middleRows, 4);
    EXPECT_LE(middleRows, 5);
    EXPECT_EQ(rgbAt(picture, 28, 48), kBlack);
    EXPECT_EQ(countColour(picture, kWhite, 0, 0, 238, 45), 0);
    EXPECT_EQ(canvas.revision(), 1);
}

TEST_F(CanvasTest, PenMoveToDrawsNothing) {
    canvas.penMoveTo(100, 100);
    EXPECT_EQ(canvas.penPos(), QPoint(100, 100));
    EXPECT_EQ(canvas.revision(), 0);
    EXPECT_EQ(countColour(picture, kBlack, 0, 0, 238, 238), 238 * 238);
}

TEST_F(CanvasTest, StampFaceIsTheIpaProportionalGothic) {
    if (!ipaInstalled())
        GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    useStampFont(49);
    // By the name the font list gives it in this locale ("IPA Pゴシック" in Japanese).
    EXPECT_EQ(QFontInfo(canvas.currentFont()).family(), platform::installedFamily(QStringLiteral("IPAPGothic")));
    EXPECT_EQ(canvas.measureText(QStringLiteral("0")).height(), 70); // ascent 57 + descent 13
}

TEST_F(CanvasTest, FaceNameCountsThirtyOneBytes) {
    canvas.setFontFace(QString(20, QChar(u'あ')));
    EXPECT_EQ(canvas.fontFace(), QString(15, QChar(u'あ')));
}

TEST_F(CanvasTest, MeasureSumsCharacterAdvances) {
    useStampFont(49);
    for (const QString &text : {QStringLiteral("00. 9.30"), QStringLiteral("ﾃｽﾄ氏名"), QStringLiteral("H12.09.30")}) {
        int sum = 0;
        for (QChar c : text)
            sum += canvas.measureText(QString(c)).width();
        EXPECT_EQ(canvas.measureText(text).width(), sum) << text.toStdString();
    }
    const int h = canvas.measureText(QStringLiteral("1")).height();
    EXPECT_EQ(canvas.measureText(QStringLiteral("氏")).height(), h);
    EXPECT_EQ(canvas.measureText(QString()).height(), h);
    EXPECT_EQ(canvas.measureText(QString()).width(), 0);
    EXPECT_EQ(canvas.revision(), 0) << "measuring never changes the picture";
}

TEST_F(CanvasTest, PutTextIsOpaqueAndMovesThePen) {
    useStampFont(30);
    const QString text = QStringLiteral("12氏");
    const QSize cell = canvas.measureText(text);
    canvas.putText(40, 60, text);
    EXPECT_EQ(canvas.penPos(), QPoint(40 + cell.width(), 60));
    EXPECT_EQ(canvas.revision(), 1);
    // Inside the cell only the brush and the font colour; outside, untouched.
    const int inside = cell.width() * cell.height();
    const int white = countColour(picture, kWhite, 40, 60, 40 + cell.width(), 60 + cell.height());
    const int red = countColour(picture, kRed, 40, 60, 40 + cell.width(), 60 + cell.height());
    EXPECT_EQ(white + red, inside);
    EXPECT_GT(red, 50);
    EXPECT_EQ(countColour(picture, kBlack, 0, 0, 238, 238), 238 * 238 - inside);
}

TEST_F(CanvasTest, EmptyTextChangesNoPixel) {
    useStampFont(30);
    canvas.putText(40, 60, QString());
    EXPECT_EQ(countColour(picture, kBlack, 0, 0, 238, 238), 238 * 238);
    EXPECT_EQ(canvas.penPos(), QPoint(40, 60));
}

// A mark typed after a character (a voiced mark as U+3099, an accent as
// U+0301) sits on that character, whatever the locale: drawn as the precomposed
// character where there is one, over the character and no wider where there
// is none.
TEST_F(CanvasTest, MarksSitOnTheCharacterBefore) {
    if (!ipaInstalled())
        GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    useStampFont(49);
    const auto drawn = [&](const QString &text) {
        picture.fill(Qt::black);
        canvas.putText(20, 20, text);
        return std::pair{picture.copy(), canvas.measureText(text).width()};
    };
    struct Case {
        QString typed, precomposed;
    };
    for (const Case &c : {Case{QStringLiteral("か\u3099"), QStringLiteral("が")},
                          Case{QStringLiteral("は\u309A"), QStringLiteral("ぱ")},
                          Case{QStringLiteral("ウ\u3099田"), QStringLiteral("ヴ田")},
                          Case{QStringLiteral("e\u0301"), QStringLiteral("é")}}) {
        EXPECT_EQ(drawn(c.typed), drawn(c.precomposed)) << c.typed.toStdString();
    }
    // あ has no voiced form: the mark is drawn inside あ's own cell.
    const auto [alone, width] = drawn(QStringLiteral("あ"));
    const auto [voiced, voicedWidth] = drawn(QStringLiteral("あ\u3099"));
    EXPECT_EQ(voicedWidth, width);
    EXPECT_NE(voiced, alone) << "the mark is drawn";
    EXPECT_EQ(voiced.copy(20 + int(width), 0, 238 - 20 - int(width), 238), alone.copy(20 + int(width), 0, 238 - 20 - int(width), 238))
        << "nothing beside あ";
    // A mark with nothing before it stands for itself.
    EXPECT_GT(canvas.measureText(QStringLiteral("\u3099")).width(), 0);
    // However many marks follow, a text is measured and drawn in pieces.
    EXPECT_GT(canvas.measureText(QStringLiteral("あ") + QString(100000, QChar(0x3099))).width(), width);
}

TEST_F(CanvasTest, TextCellsAreClipped) {
    useStampFont(49);
    canvas.putText(200, -20, QStringLiteral("0000"));
    EXPECT_EQ(countColour(picture, kBlack, 0, 0, 200, 238), 200 * 238);
    EXPECT_GT(countColour(picture, kWhite, 200, 0, 238, 238), 0);
}

// Characters no installed font has are measured as the box of their script,
// without asking the font for each. Long texts (where that shortcut is
// taken) of consecutive code points, all of the BMP and every third beyond,
// must measure what the font says of their characters one by one, at a large
// and a small size.
// Split so that the pieces run side by side and each finishes well within
// the time limit on a loaded machine with sanitizers.
struct CodePointWalk {
    int points;
    char32_t first, last, step;
};

class BoxWidthTest : public CanvasTest, public ::testing::WithParamInterface<CodePointWalk> {};

TEST_P(BoxWidthTest, CharactersWithoutAFontMeasureAsTheirBox) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the expected widths are those of Linux's fallback faces; under Wine the walk through "
                    "every code point also takes minutes";
#endif
    if (!ipaInstalled())
        GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    const CodePointWalk walk = GetParam();
    useStampFont(walk.points);
    const QFontMetrics metrics(canvas.currentFont());
    const QRawFont stampFace = QRawFont::fromFont(canvas.currentFont()); // the face alone, without fallbacks
    QString chunk;
    qint64 expected = 0;
    char32_t first = walk.first;
    const auto check = [&] {
        ASSERT_EQ(canvas.measureText(chunk).width(), expected)
            << "code points from U+" << std::hex << unsigned(first) << " at " << std::dec << walk.points << " pt";
        chunk.clear();
        expected = 0;
    };
    for (char32_t c = walk.first; c <= walk.last; c += walk.step) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        // Marks join the character before them and add nothing (the cluster
        // tests); here each character stands for itself.
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
            continue;
        // A character another installed face draws is that face's to space
        // (Carlito, which LibreOffice brings, spaces some by their neighbours):
        // the walk is of the stamp face and the boxes.
        if (!stampFace.supportsCharacter(uint(c)) && platform::installedFontsHave(c).value_or(false))
            continue;
        if (chunk.isEmpty())
            first = c;
        const QString one = QString::fromUcs4(&c, 1);
        chunk += one;
        expected += metrics.horizontalAdvance(one);
        if (chunk.size() >= 600)
            check();
    }
    if (!chunk.isEmpty())
        check();
}

INSTANTIATE_TEST_SUITE_P(EveryCodePoint, BoxWidthTest,
                         ::testing::Values(CodePointWalk{49, 0x20, 0x7FFF, 1}, CodePointWalk{49, 0x8000, 0xFFFF, 1},
                                           CodePointWalk{49, 0x10000, 0x3FFFF, 3},
                                           CodePointWalk{49, 0x40000, 0x10FFFF, 3}, CodePointWalk{5, 0x20, 0x7FFF, 1},
                                           CodePointWalk{5, 0x8000, 0xFFFF, 1}, CodePointWalk{5, 0x10000, 0x3FFFF, 3},
                                           CodePointWalk{5, 0x40000, 0x10FFFF, 3}),
                         [](const ::testing::TestParamInfo<CodePointWalk> &info) {
                             return QStringLiteral("%1pt_from_U%2")
                                 .arg(info.param.points)
                                 .arg(uint(info.param.first), 4, 16, QLatin1Char('0'))
                                 .toUpper()
                                 .toStdString();
                         });

// The face names the seal and the window ask for find the same installed
// face in every locale, whichever of its names the font list shows (under a
// Japanese locale IPAPGothic is listed as "IPA Pゴシック").
TEST(FaceNames, FindTheSameFaceInEveryLocale) {
    if (platform::installedFamily(QStringLiteral("IPAPGothic")).isEmpty() ||
        platform::installedFamily(QStringLiteral("IPAPMincho")).isEmpty())
        GTEST_SKIP() << "fonts-ipafont-gothic and fonts-ipafont-mincho are not installed";
    const struct {
        QString asked, face;
    } cases[] = {
        {seal::kStampFace, QStringLiteral("IPAPGothic")},       {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")},
        {QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic")}, {QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic")},
        {QStringLiteral("ＭＳ Ｐ明朝"), QStringLiteral("IPAPMincho")}, {QStringLiteral("MS PMincho"), QStringLiteral("IPAPMincho")},
        {QStringLiteral("ＭＳ 明朝"), QStringLiteral("IPAMincho")},
        {QStringLiteral("ipapgothic"), QStringLiteral("IPAPGothic")},
#ifndef Q_OS_WIN
        // fontconfig knows a face by each of its names: the Japanese one too.
        {QStringLiteral("IPA Pゴシック"), QStringLiteral("IPAPGothic")},
#endif
    };
    for (const auto &c : cases) {
        const QString listed = platform::installedFamily(c.face);
        if (listed.isEmpty()) // the Windows package ships the proportional faces only
            continue;
        EXPECT_EQ(seal::resolveFace(c.asked), listed) << c.asked.toStdString();
        EXPECT_EQ(QFontInfo(QFont(seal::resolveFace(c.asked))).family(), listed) << c.asked.toStdString();
    }
    EXPECT_EQ(platform::installedFamily(QStringLiteral("No Such Face")), QString());
}
