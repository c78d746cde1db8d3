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

const StampLayout kDate{.startSize = 49, .penWidth = 4, .eraseRects = kDateErase, .fitX = 14, .fitDy = 35, .fitR2 = 12769,
                        .boxWidth = 214, .boxHeight = 67, .originX = 14, .originY = 84};

// Rows for 2, 4, 6, 8 and 10 bytes.
const std::array<StampLayout, 5> kUpper{{
    {.startSize = 47, .penWidth = 4, .eraseRects = kUpperErase, .fitX = 69, .fitDy = 100, .fitR2 = 12769,
     .boxWidth = 98, .boxHeight = 62, .originX = 70, .originY = 18},
    {.startSize = 41, .penWidth = 4, .eraseRects = kUpperErase, .fitX = 65, .fitDy = 98, .fitR2 = 12769,
     .boxWidth = 108, .boxHeight = 61, .originX = 65, .originY = 21},
    {.startSize = 35, .penWidth = 3, .eraseRects = kUpperErase, .fitX = 54, .fitDy = 93, .fitR2 = 12769,
     .boxWidth = 132, .boxHeight = 56, .originX = 54, .originY = 26},
    {.startSize = 30, .penWidth = 3, .eraseRects = kUpperErase, .fitX = 39, .fitDy = 79, .fitR2 = 12769,
     .boxWidth = 145, .boxHeight = 49, .originX = 47, .originY = 37},
    {.startSize = 30, .penWidth = 3, .eraseRects = kUpperErase, .fitX = 35, .fitDy = 74, .fitR2 = 12769,
     .boxWidth = 169, .boxHeight = std::nullopt, .originX = 35, .originY = 45},
}};

const std::array<StampLayout, 5> kLower{{
    {.startSize = 47, .penWidth = 4, .eraseRects = kLowerErase, .fitX = 60, .fitDy = 41, .fitR2 = 10000,
     .boxWidth = 160, .boxHeight = 60, .originX = 40, .originY = 157},
    {.startSize = 41, .penWidth = 4, .eraseRects = kLowerErase, .fitX = 60, .fitDy = 41, .fitR2 = 10000,
     .boxWidth = 160, .boxHeight = 60, .originX = 40, .originY = 154},
    {.startSize = 30, .penWidth = 3, .eraseRects = kLowerErase, .fitX = 42, .fitDy = 36, .fitR2 = 10000,
     .boxWidth = 155, .boxHeight = 42, .originX = 42, .originY = 156},
    {.startSize = 30, .penWidth = 3, .eraseRects = kLowerErase, .fitX = 42, .fitDy = 36, .fitR2 = 10000,
     .boxWidth = 155, .boxHeight = 42, .originX = 42, .originY = 156},
    {.startSize = 25, .penWidth = 3, .eraseRects = kLowerErase, .fitX = 42, .fitDy = 36, .fitR2 = 10000,
     .boxWidth = 155, .boxHeight = 42, .originX = 42, .originY = 156},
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
