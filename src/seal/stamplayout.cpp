#include "stamplayout.h"

#include "geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace seal {

namespace {

constexpr std::array<PixelRect, 2> kDateErase{{{0, 0, kPictureSize, 1}, {16, 90, 223, 150}}};

constexpr std::array<PixelRect, 6> kUpperErase{{
    {0, 0, kPictureSize, 1},
    {84, 15, 158, 79},
    {63, 25, 176, 78},
    {51, 34, 189, 79},
    {41, 40, 196, 80},
    {33, 48, 202, 79},
}};

constexpr std::array<PixelRect, 6> kLowerErase{{
    {0, 0, kPictureSize, 1},
    {82, 159, 157, 222},
    {63, 158, 176, 214},
    {51, 158, 187, 207},
    {41, 158, 193, 201},
    {35, 158, 201, 195},
}};

const StampLayout kDate{49, 4, kDateErase, 14, 35, 12769, 214, 67, 14, 84};

// Rows for 2, 4, 6, 8 and 10 bytes.
const std::array<StampLayout, 5> kUpper{{
    {47, 4, kUpperErase, 69, 100, 12769, 98, 62, 70, 18},
    {41, 4, kUpperErase, 65, 98, 12769, 108, 61, 65, 21},
    {35, 3, kUpperErase, 54, 93, 12769, 132, 56, 54, 26},
    {30, 3, kUpperErase, 39, 79, 12769, 145, 49, 47, 37},
    {30, 3, kUpperErase, 35, 74, 12769, 169, std::nullopt, 35, 45},
}};

const std::array<StampLayout, 5> kLower{{
    {47, 4, kLowerErase, 60, 41, 10000, 160, 60, 40, 157},
    {41, 4, kLowerErase, 60, 41, 10000, 160, 60, 40, 154},
    {30, 3, kLowerErase, 42, 36, 10000, 155, 42, 42, 156},
    {30, 3, kLowerErase, 42, 36, 10000, 155, 42, 42, 156},
    {25, 3, kLowerErase, 42, 36, 10000, 155, 42, 42, 156},
}};

} // namespace

const StampLayout &dateLayout() { return kDate; }

const StampLayout *textLayout(TextField field, qsizetype byteLength) {
    if (byteLength < 2 || byteLength > 10 || byteLength % 2 != 0)
        return nullptr;
    const auto &rows = field == TextField::Upper ? kUpper : kLower;
    return &rows[byteLength / 2 - 1];
}

bool fitPasses(const StampLayout &row, qint64 width) {
    const qint64 dx = width + row.fitX - kCentre;
    const qint64 dy = row.fitDy;
    // Widths beyond any screen are simply too wide; this keeps dx*dx in range.
    if (dx > (qint64(1) << 31) || dx < -(qint64(1) << 31))
        return false;
    return dx * dx + dy * dy <= row.fitR2;
}

qint64 fitWidthLimit(const StampLayout &row) {
    // Past it dx exceeds FitR2, which is at least the radius itself.
    return qint64(kCentre) - row.fitX + row.fitR2;
}

int fitPoints(const StampLayout &row, const std::function<qint64(int points)> &widthAt) {
    // The largest size from startSize down whose width passes, or 1. A
    // text's width grows with its size, so one measurement at startSize
    // predicts where it fits; the sizes next to the prediction settle it. Each
    // size measured costs a font engine: a few instead of up to startSize.
    const int start = row.startSize;
    const qint64 atStart = widthAt(start);
    if (fitPasses(row, atStart) || start <= 1)
        return start;
    const auto passes = [&](int points) { return fitPasses(row, widthAt(points)); };
    // The widest width that passes: dx at most the root of what dy leaves.
    const qint64 room = qint64(row.fitR2) - qint64(row.fitDy) * row.fitDy;
    qint64 dx = room < 0 ? 0 : qint64(std::sqrt(double(room)));
    while (dx > 0 && dx * dx > room)
        --dx;
    while ((dx + 1) * (dx + 1) <= room)
        ++dx;
    const qint64 widest = room < 0 ? -1 : qint64(kCentre) - row.fitX + dx;
    int guess = 1;
    if (widest > 0 && atStart > 0)
        guess = int(std::clamp<qint64>(qint64(start) * widest / atStart, 1, start - 1));
    if (passes(guess)) {
        while (guess + 1 < start && passes(guess + 1))
            ++guess;
        return guess;
    }
    while (guess > 1) {
        --guess;
        if (passes(guess))
            return guess;
    }
    return 1;
}

QPoint textOrigin(const StampLayout &row, int width, int height) {
    // C++ integer division truncates toward zero.
    const int x = row.originX + (row.boxWidth - width) / 2;
    const int y = row.boxHeight ? row.originY + (*row.boxHeight - height) / 2 : row.originY;
    return {x, y};
}

} // namespace seal
