#include "stamps.h"

#include "fonts.h"
#include "geometry.h"
#include "sealcanvas.h"
#include "textmeasure.h"
#include "platform/cp932.h"
#include "platform/fontcoverage.h"

namespace seal {

namespace {

const QColor kRed(255, 0, 0);

void fitAndPut(SealCanvas &canvas, const StampLayout &row, StampRecord &record) {
    const QString &text = record.text;
    const qint64 limit = fitWidthLimit(row);
    // The fit may have measured a size above the one it chose last.
    canvas.setFontPoints(fitPoints(row, [&](int points) {
        canvas.setFontPoints(points);
        return canvas.measureWidthUpTo(text, limit);
    }));
    const QSize size = canvas.measureText(text);
    const QPoint at = textOrigin(row, size.width(), size.height());
    canvas.putText(at.x(), at.y(), text);
    record.cell = QRect(at, size);
    record.face = canvas.fontFace();
    record.fontHeight = canvas.fontHeight();
    record.ascent = canvas.measure().ascent();
    record.family = canvas.currentFont().family();
    record.fontColor = canvas.fontColor();
}

void erase(SealCanvas &canvas, const StampLayout &row, StampRecord &record) {
    for (const PixelRect &r : row.eraseRects) {
        canvas.eraseRect(r.left, r.top, r.right, r.bottom);
        record.erased.push_back(r);
    }
}

} // namespace

std::optional<char32_t> undrawableCharacter(const QString &text) {
    // The stamp face has nearly every character a seal carries; only what it
    // lacks is asked of every installed font (reading all their coverage is
    // a tenth of a command line's run). A code point this Qt does not know
    // (assigned by a newer Unicode, as U+1FAE8) is asked too: unknown is not
    // drawable.
    std::optional<TextMeasure> face;
    for (const char32_t c : QStringView(text).toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            continue;
        default:
            break;
        }
        if (!face) // at the date's first size, which the fit then finds made
            face.emplace(kStampFace, -scaleRounded(dateLayout().startSize, kLayoutDotsPerInch, 72));
        if (!face->hasCharacter(c) && platform::installedFontsHave(c) == false)
            return c;
    }
    return std::nullopt;
}

QString undrawableMessage(char32_t c) {
    return QStringLiteral("「%1」(U+%2) を描けるフォントがありません")
        .arg(QString::fromUcs4(&c, 1), QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

StampRecord stampDate(SealCanvas &canvas, const QString &text) {
    StampRecord record;
    record.kind = StampRecord::Kind::Date;
    record.text = text;
    const StampLayout &row = dateLayout();
    erase(canvas, row, record);
    canvas.setFontFace(kStampFace);
    canvas.setPenColor(kRed);
    canvas.setPenWidth(row.penWidth);
    canvas.setFontColor(kRed);
    fitAndPut(canvas, row, record);
    return record;
}

StampRecord stampText(SealCanvas &canvas, TextField field, const QString &text) {
    StampRecord record;
    record.kind = field == TextField::Upper ? StampRecord::Kind::Upper : StampRecord::Kind::Lower;
    record.text = text;
    // Both stamps wipe the same way whatever the length; take any row's rects.
    erase(canvas, *textLayout(field, 2), record);
    canvas.setFontFace(kStampFace);
    canvas.setPenColor(kRed);
    canvas.setFontColor(kRed);
    const StampLayout *row = textLayout(field, platform::cp932::byteLength(text));
    if (!row) {
        record.result = StampResult::Refused;
        return record;
    }
    canvas.setPenWidth(row->penWidth);
    fitAndPut(canvas, *row, record);
    return record;
}

} // namespace seal
