/*
 * Checks the blank seal picture pixel by pixel: its format, the red ring, the two lines of the
 * date band, the white space between them and the symmetry of the whole. Each test reads a newly
 * made template and changes nothing. The expected rows and columns are the same geometry the
 * stamps rely on when they erase and centre text.
 */
#include "seal/sealpicture.h"
#include "testsupport.h"

namespace {

class TemplateTest : public ::testing::Test {
protected:
    QImage t = seal::makeTemplate();
    // The red run of a row that contains x, as [first, last].
    std::pair<int, int> redRunAround(int y, int x) const {
        // The pixel at x is taken as red without a look; the walk tests only its neighbours and
        // stops at the picture's edges.
        int a = x, b = x;
        while (a > 0 && rgbAt(t, a - 1, y) == kRed) --a;
        while (b < t.width() - 1 && rgbAt(t, b + 1, y) == kRed) ++b;
        return {a, b};
    }
};

} // namespace

TEST_F(TemplateTest, PictureFormat) {
    EXPECT_EQ(t.size(), QSize(238, 238));
    EXPECT_EQ(t.format(), QImage::Format_BGR888); // 24 bits, no palette
    EXPECT_EQ(t.colorCount(), 0);
    // 96 dots per inch: 96 / 0.0254 = 3779.5, rounded to 3780.
    EXPECT_EQ(t.dotsPerMeterX(), 3780);
    EXPECT_EQ(t.dotsPerMeterY(), 3780);
}

TEST_F(TemplateTest, RingRowsAndColumnsInTheMiddle) {
    // With 238 pixels a side the centre falls between 118 and 119, so both are checked.
    for (int mid : {118, 119}) {
        for (int i = 0; i < 238; ++i) {
            const bool ring = (i >= 3 && i <= 6) || (i >= 231 && i <= 234);
            const bool band = (i >= 81 && i <= 84) || (i >= 152 && i <= 155);
            EXPECT_EQ(rgbAt(t, mid, i) == kRed, ring || band) << "column " << mid << " row " << i;
            if (i >= 7 && i <= 230) continue; // the middle rows hold the band's clear part
            EXPECT_EQ(rgbAt(t, i, mid) == kRed, ring) << "row " << mid << " column " << i;
        }
    }
}

TEST_F(TemplateTest, BandLinesJoinTheRing) {
    for (int y : {81, 82, 83, 84, 152, 153, 154, 155}) {
        const auto [first, last] = redRunAround(y, 118);
        EXPECT_LE(first, 9) << "row " << y;
        EXPECT_GE(last, 228) << "row " << y;
        // The run reaches the ring: outside it there is white before the edge.
        EXPECT_EQ(rgbAt(t, first - 1, y), kWhite) << "row " << y;
        EXPECT_EQ(rgbAt(t, last + 1, y), kWhite) << "row " << y;
    }
    EXPECT_EQ(rgbAt(t, 118, 80), kWhite);
    EXPECT_EQ(rgbAt(t, 118, 85), kWhite);
    EXPECT_EQ(rgbAt(t, 118, 151), kWhite);
    EXPECT_EQ(rgbAt(t, 118, 156), kWhite);
}

TEST_F(TemplateTest, DateBandIsClear) {
    const struct {
        // Both ends are inclusive and mirror each other, as 12 + 225 = 237. The spans widen
        // towards the middle rows because the ring curves outwards.
        int row, first, last;
    } clear[] = {{85, 12, 225}, {86, 11, 226}, {87, 11, 226}, {150, 11, 226}, {151, 11, 226},
                 {117, 7, 230}, {118, 7, 230}, {119, 7, 230}, {120, 7, 230}};
    for (const auto &c : clear)
        EXPECT_EQ(countColour(t, kWhite, c.first, c.row, c.last + 1, c.row + 1), c.last - c.first + 1) << c.row;
}

TEST_F(TemplateTest, MirrorSymmetry) {
    for (int y = 0; y < 238; ++y)
        for (int x = 0; x < 238; ++x) {
            ASSERT_EQ(rgbAt(t, x, y), rgbAt(t, 237 - x, y)) << x << "," << y;
            // The band lines are not mirrored top to bottom: rows 81 to 84 would map to 153 to
            // 156, but the lower line is 152 to 155. Rows 81 and 156 therefore differ, as do 85
            // and 152.
            const bool bandRows = (y >= 81 && y <= 85) || (y >= 152 && y <= 156) ||
                                  (237 - y >= 81 && 237 - y <= 85) || (237 - y >= 152 && 237 - y <= 156);
            if (!bandRows) {
                ASSERT_EQ(rgbAt(t, x, y), rgbAt(t, x, 237 - y)) << x << "," << y;
            }
        }
}
