#include "seal/stamplayout.h"
#include "testsupport.h"

#include <cmath>
#include <random>

using namespace seal;

TEST(StampLayout, DateFitPassesUpTo212Pixels) {
    const StampLayout &row = dateLayout();
    EXPECT_TRUE(fitPasses(row, 0));
    EXPECT_TRUE(fitPasses(row, 212)); // 107² + 35² = 12674
    EXPECT_FALSE(fitPasses(row, 213));
    EXPECT_TRUE(fitPasses(row, -2));
    EXPECT_FALSE(fitPasses(row, -3));
    EXPECT_FALSE(fitPasses(row, qint64(1) << 40)); // no overflow for huge widths
}

TEST(StampLayout, TextRowsWidestPassingWidth) {
    const struct {
        TextField field;
        int n, startSize, penWidth, widest;
    } rows[] = {
        {TextField::Upper, 2, 47, 4, 102}, {TextField::Upper, 4, 41, 4, 110}, {TextField::Upper, 6, 35, 3, 129},
        {TextField::Upper, 8, 30, 3, 160}, {TextField::Upper, 10, 30, 3, 169}, {TextField::Lower, 2, 47, 4, 150},
        {TextField::Lower, 4, 41, 4, 150}, {TextField::Lower, 6, 30, 3, 170}, {TextField::Lower, 8, 30, 3, 170},
        {TextField::Lower, 10, 25, 3, 170},
    };
    for (const auto &r : rows) {
        const StampLayout *row = textLayout(r.field, r.n);
        ASSERT_NE(row, nullptr) << r.n;
        const auto label = testing::Message() << (r.field == TextField::Upper ? "upper " : "lower ") << r.n;
        EXPECT_EQ(row->startSize, r.startSize) << label;
        EXPECT_EQ(row->penWidth, r.penWidth) << label;
        EXPECT_EQ(row->eraseRects.size(), 6u) << label;
        EXPECT_TRUE(fitPasses(*row, r.widest)) << label;
        EXPECT_FALSE(fitPasses(*row, r.widest + 1)) << label;
    }
    // In the upper 6-byte row even width 0 fails: the loop must stop by itself.
    EXPECT_FALSE(fitPasses(*textLayout(TextField::Upper, 6), 0));
}

TEST(StampLayout, OnlyEvenLengthsUpToTenHaveRows) {
    for (qsizetype n : {0, 1, 3, 5, 7, 9, 11, 12, 100})
        for (TextField f : {TextField::Upper, TextField::Lower})
            EXPECT_EQ(textLayout(f, n), nullptr) << n;
}

TEST(StampLayout, DateWorkedPositions) {
    const StampLayout &row = dateLayout();
    const struct {
        int w, x;
    } across[] = {{0, 121}, {150, 46}, {211, 15}, {212, 15}};
    for (const auto &c : across)
        EXPECT_EQ(textOrigin(row, c.w, 65).x(), c.x) << "w " << c.w;
    const struct {
        int h, y;
    } down[] = {{60, 87}, {64, 85}, {65, 85}, {66, 84}, {68, 84}, {69, 83}, {70, 83}, {82, 77}};
    for (const auto &c : down)
        EXPECT_EQ(textOrigin(row, 100, c.h).y(), c.y) << "h " << c.h;
}

TEST(StampLayout, NegativeOffsetsRoundTowardZero) {
    // (98 − 103) div 2 = −2 in the upper 2-byte row.
    EXPECT_EQ(textOrigin(*textLayout(TextField::Upper, 2), 103, 62), QPoint(70 - 2, 18));
    // Box 42, text 45 high: offset −1, not −2.
    EXPECT_EQ(textOrigin(*textLayout(TextField::Lower, 6), 155, 45), QPoint(42, 155));
    // (60 − 63) div 2 = −1.
    EXPECT_EQ(textOrigin(*textLayout(TextField::Lower, 2), 160, 63).y(), 157 - 1);
    // The upper 10-byte row has no box height: the top is 45 whatever the height.
    for (int h : {10, 40, 45, 80})
        EXPECT_EQ(textOrigin(*textLayout(TextField::Upper, 10), 169, h).y(), 45) << h;
}

TEST(StampLayout, FitTestsFirstAndFindsTheLargestPassingSizeWithFewMeasurements) {
    const StampLayout &row = dateLayout();
    std::vector<int> tried;
    auto width = [&](qint64 perPoint) {
        return [&tried, perPoint](int points) {
            tried.push_back(points);
            return perPoint * points;
        };
    };
    EXPECT_EQ(fitPoints(row, [&](int p) { tried.push_back(p); return qint64(212); }), 49);
    EXPECT_EQ(tried, std::vector<int>{49}); // equality at the limit passes at once

    tried.clear();
    EXPECT_EQ(fitPoints(row, width(10)), 21); // 210 pixels at 21 points
    EXPECT_EQ(tried.front(), 49);
    EXPECT_LE(tried.size(), 4u) << "the one-point loop measured 29 sizes";
}

// Against stepping down one point at a time, for widths that grow with the
// size in every way: the same size, found with a few measurements.
TEST(StampLayout, FitFindsWhatTheOnePointLoopFinds) {
    const StampLayout *rows[] = {&dateLayout(), textLayout(TextField::Upper, 2), textLayout(TextField::Upper, 10),
                                 textLayout(TextField::Lower, 4), textLayout(TextField::Lower, 10)};
    std::mt19937 random(49);
    int most = 0;
    for (const StampLayout *row : rows) {
        for (int text = 0; text < 2000; ++text) {
            // A width per point with rounding and steps, as hinted advances give.
            const double perPoint = 0.5 + (random() % 4000) / 100.0;
            const int step = int(random() % 3);
            const auto widthAt = [&](int p) { return qint64(std::floor(perPoint * p * 4 / 3 + step * (p / 7))); };
            int expected = row->startSize;
            while (!fitPasses(*row, widthAt(expected)) && expected > 1)
                --expected;
            int calls = 0;
            EXPECT_EQ(fitPoints(*row, [&](int p) { ++calls; return widthAt(p); }), expected) << perPoint;
            most = std::max(most, calls);
        }
    }
    EXPECT_LE(most, 6);
}

TEST(StampLayout, FitLoopStopsAtOnePoint) {
    int calls = 0;
    EXPECT_EQ(fitPoints(dateLayout(), [&](int) { ++calls; return qint64(1000000); }), 1);
    EXPECT_LE(calls, 3);
    // Too narrow to pass ever (upper 6 bytes, width 0) also ends at 1 point.
    EXPECT_EQ(fitPoints(*textLayout(TextField::Upper, 6), [](int) { return qint64(0); }), 1);
    // A text that passes only at 1 point is drawn there, as without the floor.
    EXPECT_EQ(fitPoints(dateLayout(), [](int p) { return qint64(p == 1 ? 200 : 5000); }), 1);
}
