#include "stamps.h"

#include "fonts.h"
#include "platform/cp932.h"

namespace seal {

namespace {

const QColor kRed(255, 0, 0);

void fitAndPut(SealCanvas &canvas, const TStampLayout &row, const QString &text) {
    const qint64 limit = FitWidthLimit(row);
    FitPoints(row, [&](int points) {
        canvas.SetFontPoints(points);
        return canvas.MeasureWidthUpTo(text, limit);
    });
    const QSize size = canvas.MeasureText(text);
    const QPoint at = TextOrigin(row, size.width(), size.height());
    canvas.PutText(at.x(), at.y(), text);
}

void erase(SealCanvas &canvas, const TStampLayout &row) {
    for (const TRect &r : row.EraseRects)
        canvas.EraseRect(r.left, r.top, r.right, r.bottom);
}

} // namespace

void StampDate(SealCanvas &canvas, const QString &text) {
    const TStampLayout &row = DateLayout();
    erase(canvas, row);
    canvas.SetFontFace(kStampFace);
    canvas.SetPenColor(kRed);
    canvas.SetPenWidth(row.PenWidth);
    canvas.SetFontColor(kRed);
    fitAndPut(canvas, row, text);
}

StampResult StampText(SealCanvas &canvas, TextField field, const QString &text) {
    // Both stamps wipe the same way whatever the length; take any row's rects.
    erase(canvas, *TextLayout(field, 2));
    canvas.SetFontFace(kStampFace);
    canvas.SetPenColor(kRed);
    canvas.SetFontColor(kRed);
    const TStampLayout *row = TextLayout(field, platform::cp932::byteLength(text));
    if (!row)
        return StampResult::Refused;
    canvas.SetPenWidth(row->PenWidth);
    fitAndPut(canvas, *row, text);
    return StampResult::Drawn;
}

} // namespace seal
