#include "stamps.h"

#include "fonts.h"
#include "platform/cp932.h"

namespace seal {

namespace {

const QColor kRed(255, 0, 0);

void fitAndPut(SealCanvas &canvas, const TStampLayout &row, StampRecord &record) {
    const QString &text = record.text;
    const qint64 limit = FitWidthLimit(row);
    FitPoints(row, [&](int points) {
        canvas.SetFontPoints(points);
        return canvas.MeasureWidthUpTo(text, limit);
    });
    const QSize size = canvas.MeasureText(text);
    const QPoint at = TextOrigin(row, size.width(), size.height());
    canvas.PutText(at.x(), at.y(), text);
    record.cell = QRect(at, size);
    record.face = canvas.FontFace();
    record.fontHeight = canvas.FontHeight();
    record.ascent = canvas.FontAscent();
    record.family = canvas.CurrentFont().family();
    record.fontColor = canvas.FontColor();
}

void erase(SealCanvas &canvas, const TStampLayout &row, StampRecord &record) {
    for (const TRect &r : row.EraseRects) {
        canvas.EraseRect(r.left, r.top, r.right, r.bottom);
        record.erased.push_back(r);
    }
}

} // namespace

StampRecord StampDate(SealCanvas &canvas, const QString &text) {
    StampRecord record;
    record.kind = StampRecord::Kind::Date;
    record.text = text;
    const TStampLayout &row = DateLayout();
    erase(canvas, row, record);
    canvas.SetFontFace(kStampFace);
    canvas.SetPenColor(kRed);
    canvas.SetPenWidth(row.PenWidth);
    canvas.SetFontColor(kRed);
    fitAndPut(canvas, row, record);
    return record;
}

StampRecord StampText(SealCanvas &canvas, TextField field, const QString &text) {
    StampRecord record;
    record.kind = field == TextField::Upper ? StampRecord::Kind::Upper : StampRecord::Kind::Lower;
    record.text = text;
    // Both stamps wipe the same way whatever the length; take any row's rects.
    erase(canvas, *TextLayout(field, 2), record);
    canvas.SetFontFace(kStampFace);
    canvas.SetPenColor(kRed);
    canvas.SetFontColor(kRed);
    const TStampLayout *row = TextLayout(field, platform::cp932::byteLength(text));
    if (!row) {
        record.result = StampResult::Refused;
        return record;
    }
    canvas.SetPenWidth(row->PenWidth);
    fitAndPut(canvas, *row, record);
    return record;
}

} // namespace seal
