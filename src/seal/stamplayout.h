#pragma once

#include <QPoint>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <span>

namespace seal {

// left, top, right, bottom; the right column and bottom row are excluded.
struct TRect {
    int left, top, right, bottom;
};

// One row of a text stamp's layout. Coordinates are seal picture pixels,
// sizes are points.
struct TStampLayout {
    int StartSize;
    int PenWidth;
    std::span<const TRect> EraseRects; // whitened first, in this order
    int FitX;                          // the fit test looks at x = FitX + w
    int FitDy;                         // its distance from the centre row
    int FitR2;                         // squared radius limit
    int BoxWidth;
    std::optional<int> BoxHeight;      // absent: OriginY is the fixed top
    int OriginX;
    int OriginY;
};

enum class TextField { Upper, Lower };

// The single row of the date stamp.
const TStampLayout &DateLayout();

// The row of the upper or lower stamp for a text of `byteLength` code page
// bytes; nothing for lengths other than 2, 4, 6, 8 and 10.
const TStampLayout *TextLayout(TextField field, qsizetype byteLength);

// The fit test about the seal centre (119, 119); equality passes. Computed in
// 64 bits, so even a text millions of pixels wide cannot overflow it.
bool FitPasses(const TStampLayout &row, qint64 width);

// Every width above this fails the fit test, so measuring can stop there.
qint64 FitWidthLimit(const TStampLayout &row);

// The fit loop: from StartSize down one point at a time until the width
// passes, never below 1 point (a text that does not pass there is drawn at 1).
// `widthAt` sets the font to the given points and measures the text.
int FitPoints(const TStampLayout &row, const std::function<qint64(int points)> &widthAt);

// Top-left of the text's cell, centred in the row's box with integer division
// truncating toward zero.
QPoint TextOrigin(const TStampLayout &row, int width, int height);

} // namespace seal
