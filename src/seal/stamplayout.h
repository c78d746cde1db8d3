#pragma once

#include <QPoint>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <span>

namespace seal {

// left, top, right, bottom; the right column and bottom row are excluded.
struct PixelRect {
    int left, top, right, bottom;
    friend bool operator==(const PixelRect &, const PixelRect &) = default;
};

// One row of a stamp's layout: how its text is fitted and where it is
// drawn. Coordinates are seal picture pixels, sizes are points.
struct StampLayout {
    int startSize;                         // the largest size tried
    int penWidth;                          // of the text's outline, in pixels
    std::span<const PixelRect> eraseRects; // whitened first, in this order
    // The fit: a width w passes when (fitX + w - centre)² + fitDy² <= fitR2,
    // i.e. the text's right end stays inside a circle about the centre.
    int fitX;
    int fitDy;
    int fitR2;
    // The box the text is centred in: boxWidth wide from originX, and
    // boxHeight high from originY; without a height, originY is the text's top.
    int boxWidth;
    std::optional<int> boxHeight;
    int originX;
    int originY;
};

enum class TextField { Upper, Lower };

// The single row of the date stamp.
const StampLayout &dateLayout();

// The row of the upper or lower stamp for a text of `byteLength` code page
// bytes; nothing for lengths other than 2, 4, 6, 8 and 10.
const StampLayout *textLayout(TextField field, qsizetype byteLength);

// The fit test about the seal centre (119, 119); equality passes. Computed in
// 64 bits, so even a text millions of pixels wide cannot overflow it.
bool fitPasses(const StampLayout &row, qint64 width);

// Every width above this fails the fit test, so measuring can stop there.
qint64 fitWidthLimit(const StampLayout &row);

// The fit: the largest size from startSize down whose width passes, never
// below 1 point (a text that does not pass there is drawn at 1). That is what
// stepping down one point at a time finds, for widths that grow with the
// size; it is found with a few measurements. `widthAt` sets the font to the
// given points and measures the text.
int fitPoints(const StampLayout &row, const std::function<qint64(int points)> &widthAt);

// Top-left of the text's cell, centred in the row's box with integer division
// truncating toward zero.
QPoint textOrigin(const StampLayout &row, int width, int height);

} // namespace seal
