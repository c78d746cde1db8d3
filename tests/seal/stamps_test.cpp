/*
 * Stamps dates and names onto a fresh seal template through a SealCanvas, then checks both the
 * pixels and the canvas state left behind. The StampTest fixture pairs one picture with one canvas
 * that paints into it, so a test stamps through the canvas and reads the result from the picture.
 * Checks of cell and size measure the text again with the font the stamp left set, so they must
 * run before anything else changes that font. The last test stamps nothing and compares fitPoints
 * with a plain one-point loop on random texts. Without the IPAPGothic font the tests are skipped.
 */
#include "seal/fonts.h"
#include "seal/sealpicture.h"
#include "seal/stamps.h"
#include "testsupport.h"

#include <QFontDatabase>

#include <random>

using namespace seal;

namespace {

class StampTest : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps GoogleTest from running the test body, so no test measures with
    // a substitute face.
    void SetUp() override {
        if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
            GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    }
    // The cell the last text went into, from the pen position it left.
    QRect lastCell(const QString &text) {
        // Valid only while the font is still the one the text was drawn with. The pen stands at
        // the right end of the text and at its top, so the left edge is the pen's x minus the
        // measured width.
        const QSize size = canvas.measureText(text);
        return QRect(canvas.penPos().x() - size.width(), canvas.penPos().y(), size.width(), size.height());
    }
    // Bounding box of the red pixels inside a region.
    QRect redBox(const QRect &region) const {
        // Starts null and grows by one pixel at a time. If the region holds no red it stays null,
        // and a later cell.contains(ink) is then false, so a missing text fails too.
        QRect box;
        for (int y = std::max(region.top(), 0); y <= std::min(region.bottom(), 237); ++y)
            for (int x = std::max(region.left(), 0); x <= std::min(region.right(), 237); ++x)
                if (rgbAt(picture, x, y) == kRed)
                    box |= QRect(x, y, 1, 1);
        return box;
    }
    // Leaves the pen black and 1 wide, so a stamp that follows has to set its own colour and
    // width.
    void scribble(int x0, int y0, int x1, int y1) {
        canvas.setPenColor(Qt::black);
        canvas.setPenWidth(1);
        canvas.penMoveTo(x0, y0);
        canvas.penLineTo(x1, y1);
    }

    // Must be declared before the canvas, which is built on it. Tests later assign a new template
    // to this same object and go on drawing through the same canvas.
    QImage picture = makeTemplate();
    SealCanvas canvas{picture, 96};
};

// The largest size, counted down from the start, at which the text passes.
void expectLargestPassingSize(SealCanvas &canvas, const StampLayout &row, const QString &text) {
    // Passing here and failing one point higher proves the largest size as long as widths grow
    // with the size. At the start size there is nothing higher to try. It does not suit a text
    // that fails even at 1 point, because the first check would fail.
    const int points = canvas.fontPoints();
    EXPECT_TRUE(fitPasses(row, canvas.measureText(text).width())) << text.toStdString();
    if (points < row.startSize) {
        canvas.setFontPoints(points + 1);
        EXPECT_FALSE(fitPasses(row, canvas.measureText(text).width())) << text.toStdString();
        // Callers measure the cell afterwards, so the stamped size has to be put back.
        canvas.setFontPoints(points);
    }
}

} // namespace

TEST_F(StampTest, DateIsCentredInTheBandInRed) {
    const QString text = QStringLiteral("00.09.30");
    stampDate(canvas, text);
    expectLargestPassingSize(canvas, dateLayout(), text);
    const QRect cell = lastCell(text);
    // The date box starts at (14, 84) and is 214 by 67. A cell 150 wide starts at 14 + 32 = 46,
    // and one 65 high at 84 + 1 = 85.
    EXPECT_EQ(cell.x(), 14 + (214 - cell.width()) / 2);
    EXPECT_EQ(cell.y(), 84 + (67 - cell.height()) / 2);
    // Covers columns 16 to 222 and rows 86 to 150, between the two red band lines, so only the
    // date's own ink is found.
    const QRect ink = redBox(QRect(16, 86, 207, 65));
    EXPECT_TRUE(cell.contains(ink)) << "ink outside the cell";
    EXPECT_GT(ink.width(), 150);
    // State left for the signature and the status bar.
    EXPECT_EQ(canvas.penColor(), QColor(255, 0, 0));
    EXPECT_EQ(canvas.penWidth(), 4);
    EXPECT_EQ(canvas.fontFace(), kStampFace);
    EXPECT_EQ(canvas.fontColor(), QColor(255, 0, 0));
}

TEST_F(StampTest, WideDateShrinksToTheLargestSizeThatFits) {
    // The date row passes at most 212 pixels, which these 21 characters exceed at 49 points, so
    // the fit has to shrink the text.
    const QString text = QStringLiteral("2000.09.30 2000.09.30");
    stampDate(canvas, text);
    EXPECT_LT(canvas.fontPoints(), 49);
    expectLargestPassingSize(canvas, dateLayout(), text);
}

TEST_F(StampTest, EmptyDateWhitensAndDrawsNothing) {
    scribble(0, 0, 237, 0);       // a stroke on the top row
    scribble(5, 88, 230, 88);     // and one across the band, above the rectangle
    scribble(100, 95, 140, 95);   // and one inside it
    stampDate(canvas, QString());
    EXPECT_EQ(countColour(picture, kWhite, 0, 0, 238, 1), 238);
    // Columns 16 to 222 by rows 90 to 149, end bounds excluded: the stroke on row 95 must be gone.
    EXPECT_EQ(countColour(picture, kWhite, 16, 90, 223, 150), 207 * 60);
    // An empty text is 0 pixels wide, which passes the date row, so its start size of 49 stands.
    EXPECT_EQ(canvas.fontPoints(), 49);
    EXPECT_EQ(canvas.penWidth(), 4);
    // The stroke stays where the erase rectangle does not reach.
    EXPECT_EQ(countColour(picture, kBlack, 5, 88, 230, 89), 225);
    EXPECT_EQ(countColour(picture, kBlack, 0, 89, 238, 238), 0);
}

TEST_F(StampTest, DateOfAMillionCharactersEndsAtOnePoint) {
    const QString text(1'000'000, QLatin1Char('8'));
    stampDate(canvas, text);
    // The text is too wide even here; the fit stops at its floor of 1 point instead of searching
    // on.
    EXPECT_EQ(canvas.fontPoints(), 1);
    EXPECT_EQ(countColour(picture, kWhite, 0, 0, 238, 1), 238);
}

// Characters that add no width change nothing, however many there are: the
// same size, the same pixels, and (a hang once) no time spent on each.
TEST_F(StampTest, InvisibleCharactersLeaveTheDateAsItIs) {
    const struct {
        const char *what;
        QString plain, padded;
    } cases[] = {
        {"zero-width blanks", QStringLiteral("0"), QStringLiteral("0") + QString(999'999, QChar(0x200B))},
        {"zero-width blanks inside", QStringLiteral("26.12.16"), QStringLiteral("26.") + QString(300'000, QChar(0x200B)) + QStringLiteral("12.16")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        picture = makeTemplate();
        QImage expected = makeTemplate();
        // A second canvas on its own image gives the expected result from the plain text, with no
        // state shared with the padded run.
        SealCanvas reference(expected, 96);
        stampDate(reference, c.plain);
        stampDate(canvas, c.padded);
        EXPECT_EQ(canvas.fontPoints(), reference.fontPoints());
        EXPECT_TRUE(picture == expected);
    }
}

TEST_F(StampTest, StampingTwiceEqualsOnce) {
    stampDate(canvas, QStringLiteral("H12. 9.30"));
    stampText(canvas, TextField::Upper, QStringLiteral("氏"));
    stampText(canvas, TextField::Lower, QStringLiteral("ﾃｽﾄ12"));
    const QImage once = picture.copy();
    // This round begins with the pen and font left by the lower text, so equal pixels also show
    // that no earlier state leaks into a stamp.
    stampDate(canvas, QStringLiteral("H12. 9.30"));
    stampText(canvas, TextField::Upper, QStringLiteral("氏"));
    stampText(canvas, TextField::Lower, QStringLiteral("ﾃｽﾄ12"));
    EXPECT_TRUE(picture == once);
}

TEST_F(StampTest, RowsAreChosenByBytes) {
    const struct {
        TextField field;
        const char16_t *text;
        int penWidth;
        // The byte length that picks the row: full-width characters count 2, ASCII and half-width
        // katakana 1. So a氏b is 1 + 2 + 1 = 4, and 氏名 between two ASCII blanks is 1 + 4 + 1 = 6.
        int n;
    } cases[] = {
        {TextField::Upper, u"氏", 4, 2},
        {TextField::Upper, u"a氏b", 4, 4},     // mixed widths: 4 bytes
        {TextField::Upper, u"　氏名　", 3, 8},
        {TextField::Lower, u" 氏名 ", 3, 6},   // blanks count
        {TextField::Lower, u"ABCDEFGHIJ", 3, 10},
        {TextField::Upper, u"ﾃｽﾄﾃｽﾄ", 3, 6},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        picture = makeTemplate();
        ASSERT_EQ(stampText(canvas, c.field, text).result, StampResult::Drawn) << text.toStdString();
        const StampLayout &row = *textLayout(c.field, c.n);
        EXPECT_EQ(canvas.penWidth(), c.penWidth) << text.toStdString();
        expectLargestPassingSize(canvas, row, text);
        const QRect cell = lastCell(text);
        EXPECT_EQ(cell.topLeft(), textOrigin(row, cell.width(), cell.height())) << text.toStdString();
        EXPECT_GT(countColour(picture, kRed, cell.left(), cell.top(), cell.left() + cell.width(),
                              cell.top() + cell.height()),
                  20)
            << text.toStdString();
    }
}

TEST_F(StampTest, UpperTenBytesStartAtRow45) {
    const QString text = QStringLiteral("1234567890");
    stampText(canvas, TextField::Upper, text);
    EXPECT_EQ(canvas.penPos().y(), 45);
    expectLargestPassingSize(canvas, *textLayout(TextField::Upper, 10), text);
}

TEST_F(StampTest, RefusedLengthsWipeTheFieldAndKeepSizeAndWidth) {
    stampDate(canvas, QStringLiteral("00.09.30"));
    // Byte lengths 0, 3, 12 and 11: empty, odd or above ten, so none has a row.
    for (const char16_t *bad : {u"", u"ﾃｽﾄ", u"氏名氏名氏名", u"12345678901"}) {
        for (TextField field : {TextField::Upper, TextField::Lower}) {
            stampText(canvas, TextField::Upper, QStringLiteral("氏"));
            stampText(canvas, TextField::Lower, QStringLiteral("名"));
            // Values no row uses, so a refused stamp that touched width or size would show. The
            // black pen is the opposite case: it must come back red.
            canvas.setPenWidth(7);
            canvas.setFontPoints(13);
            canvas.setPenColor(Qt::black);
            const QImage before = picture.copy();
            const QString text = QString::fromUtf16(bad);
            EXPECT_EQ(stampText(canvas, field, text).result, StampResult::Refused) << text.toStdString();
            EXPECT_EQ(canvas.penWidth(), 7);
            EXPECT_EQ(canvas.fontPoints(), 13);
            EXPECT_EQ(canvas.penColor(), QColor(255, 0, 0));
            EXPECT_EQ(canvas.fontFace(), kStampFace);
            // The field is wiped; the band and the other field are as they were.
            const QRect field1 = field == TextField::Upper ? QRect(84, 15, 74, 64) : QRect(82, 159, 75, 63);
            // QRect::right() and bottom() are the last pixel inside, while countColour stops
            // before its end bounds, hence the + 1.
            EXPECT_EQ(countColour(picture, kRed, field1.left(), field1.top(), field1.right() + 1, field1.bottom() + 1), 0);
            const QRect band(0, 80, 238, 77);
            EXPECT_TRUE(picture.copy(band) == before.copy(band));
            // The upper half starts at row 1 because every stamp whitens row 0.
            const QRect other = field == TextField::Upper ? QRect(0, 157, 238, 81) : QRect(0, 1, 238, 80);
            EXPECT_TRUE(picture.copy(other) == before.copy(other));
        }
    }
}

TEST_F(StampTest, EveryStampWhitensTheTopRow) {
    for (TextField field : {TextField::Upper, TextField::Lower}) {
        scribble(0, 0, 237, 0);
        stampText(canvas, field, QStringLiteral("名"));
        EXPECT_EQ(countColour(picture, kWhite, 0, 0, 238, 1), 238);
    }
}

TEST_F(StampTest, StrokeAcrossUpperFieldKeptOutsideTheEraseRectangles) {
    scribble(20, 50, 220, 50);
    stampText(canvas, TextField::Upper, QStringLiteral("ﾃｽﾄﾃｽﾄ"));
    EXPECT_EQ(rgbAt(picture, 25, 50), kBlack);  // left of every rectangle
    EXPECT_EQ(rgbAt(picture, 210, 50), kBlack); // right of every rectangle
    // The text itself is drawn in red, so any black left in columns 33 to 201 would be stroke that
    // was not erased.
    EXPECT_EQ(countColour(picture, kBlack, 33, 50, 202, 51), 0);
}

// With the real face, widths grow with the size for every kind of character
// a seal carries, so the few-measurement fit finds the one-point loop's size.
TEST(StampFit, RealTextsFitWhereTheOnePointLoopPutsThem) {
    if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
        GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    QImage picture = seal::makeTemplate();
    seal::SealCanvas canvas(picture, seal::kLayoutDotsPerInch);
    canvas.setFontFace(seal::kStampFace);
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(16);
    const QString pool = QStringLiteral("0123456789. ABCabcxyzｱｲｳｴｵﾃｽﾄﾀｲﾌﾟ氏名経理山田太郎鈴木佐藤営業部長総務課髙橋𠮷あいうえおアイウエオ㈱①（）・ー");
    const auto text = [&](int length) {
        QString t;
        for (int i = 0; i < length; ++i)
            t += pool.at(qsizetype(random() % quint32(pool.size())));
        return t;
    };
    const seal::StampLayout *rows[] = {&seal::dateLayout(), seal::textLayout(seal::TextField::Upper, 2),
                                       seal::textLayout(seal::TextField::Upper, 6), seal::textLayout(seal::TextField::Lower, 8),
                                       seal::textLayout(seal::TextField::Lower, 10)};
    for (const seal::StampLayout *row : rows) {
        for (int n = 0; n < 60; ++n) {
            // Lengths run from 1 to 14. Each row is tried with all of them, since only the fit is
            // tested and not the choice of row by bytes.
            const QString t = text(1 + n % 14);
            const auto widthAt = [&](int points) {
                // The size is set on every call, so the result does not depend on the order in
                // which the loop and fitPoints try sizes.
                canvas.setFontPoints(points);
                return canvas.measureWidthUpTo(t, seal::fitWidthLimit(*row));
            };
            int expected = row->startSize;
            // Stops at 1 point even when that fails, matching the floor in fitPoints; the upper
            // 6-byte row rejects even width 0.
            while (!seal::fitPasses(*row, widthAt(expected)) && expected > 1)
                --expected;
            EXPECT_EQ(seal::fitPoints(*row, widthAt), expected) << t.toStdString();
        }
    }
}
