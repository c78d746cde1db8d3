/*
 * Draws text and pen lines into a borrowed picture of three bytes per pixel, blue first, and keeps
 * the pen, brush and font that carry over from one operation to the next. A change of font drops
 * the cached TextMeasure; measure() builds it again on demand, and both measuring and drawing use
 * it, so glyphs land where they were measured. Erasing, text and pen lines raise the revision
 * count. state() and setState() carry the settings, but neither the pixels nor that count.
 */
#include "sealcanvas.h"

#include "platform/cp932.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace seal {

// Works on absolute values and puts the sign back at the end, so both signs round alike. 8 points
// at 96 dots per inch: 8 * 96 = 768, then (1536 + 72) / 144 = 11. A zero divisor gives -1.
int scaleRounded(int a, int b, int c) {
    if (c == 0)
        return -1;
    const qint64 n = qint64(a) * b;
    const bool negative = (n < 0) != (c < 0);
    const qint64 an = std::llabs(n), ac = std::llabs(qint64(c));
    const qint64 q = (2 * an + ac) / (2 * ac);
    return static_cast<int>(negative ? -q : q);
}

namespace {
bool japaneseSystem() { return QLocale::system().language() == QLocale::Japanese; }
} // namespace

SealCanvas::SealCanvas(QImage &picture, int dotsPerInch)
    : m_picture(picture), m_dotsPerInch(std::max(dotsPerInch, 1)) {
    // Of the initial font only style, character set and pitch ever show; the
    // stamps set face and size before they draw.
    if (japaneseSystem()) {
        m_face = QStringLiteral("ＭＳ Ｐゴシック");
        setFontPoints(9);
    } else {
        m_face = QStringLiteral("MS Sans Serif");
        setFontPoints(8);
    }
    // Only a QGuiApplication has a palette to ask; under a plain QCoreApplication the text is
    // black.
    m_fontColor = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                      ? QGuiApplication::palette().color(QPalette::WindowText)
                      : QColor(Qt::black);
}

// right and bottom are exclusive. The clipping comes first because the raw writes below have no
// bounds check of their own.
void SealCanvas::fillRect(int left, int top, int right, int bottom, const QColor &colour) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, m_picture.width());
    bottom = std::min(bottom, m_picture.height());
    if (left >= right || top >= bottom)
        return;
    const uchar bgr[3] = {uchar(colour.blue()), uchar(colour.green()), uchar(colour.red())};
    for (int y = top; y < bottom; ++y) {
        uchar *p = m_picture.scanLine(y) + left * 3;
        for (int x = left; x < right; ++x, p += 3)
            std::memcpy(p, bgr, 3);
    }
}

void SealCanvas::eraseRect(int left, int top, int right, int bottom) {
    fillRect(left, top, right, bottom, Qt::white);
    ++m_revision;
}

void SealCanvas::setFontFace(const QString &face) {
    // Cut before comparing: names that differ only past the limit count as the same face and keep
    // the measure.
    const QString cut = platform::cp932::truncateToBytes(face, 31);
    if (cut != m_face) {
        m_face = cut;
        m_measure.reset();
    }
}

void SealCanvas::setFontPoints(int points) {
    // The height is kept negative: 9 points at 96 dots per inch give -12, which fontPoints() turns
    // back into 9.
    const int height = -scaleRounded(points, m_dotsPerInch, 72);
    if (height != m_fontHeight) {
        m_fontHeight = height;
        m_measure.reset();
    }
}

int SealCanvas::fontPoints() const { return -scaleRounded(m_fontHeight, 72, m_dotsPerInch); }

void SealCanvas::setFontColor(const QColor &colour) { m_fontColor = colour; }
void SealCanvas::setPenColor(const QColor &colour) { m_penColor = colour; }
void SealCanvas::setPenWidth(int pixels) { m_penWidth = pixels; }

const TextMeasure &SealCanvas::measure() {
    if (!m_measure)
        m_measure.emplace(m_face, m_fontHeight);
    return *m_measure;
}

qint64 SealCanvas::textWidth(const QString &text, qint64 limit) {
    const TextMeasure &m = measure();
    if (!TextMeasure::isLong(text))
        return m.width(text, limit);
    // The counts are kept by text alone and outlive a change of font, so trying another size does
    // not count the characters again.
    if (!m_counts || m_counts->text != text)
        m_counts = countCharacters(text);
    return m.width(*m_counts, limit);
}

QSize SealCanvas::measureText(const QString &text) {
    const qint64 w = textWidth(text);
    return QSize(int(std::min<qint64>(w, std::numeric_limits<int>::max())), measure().cellHeight());
}

qint64 SealCanvas::measureWidthUpTo(const QString &text, qint64 limit) { return textWidth(text, limit); }

void SealCanvas::putText(int x, int y, const QString &text) {
    const TextMeasure &f = measure();
    const qint64 width = textWidth(text);
    // Set before the test for empty text, which draws nothing but still moves the pen.
    m_penPos = QPoint(int(std::clamp<qint64>(x + width, INT_MIN, INT_MAX)), y);
    if (text.isEmpty())
        return;

    const qint64 right = std::min<qint64>(x + width, m_picture.width());
    fillRect(std::max(x, 0), y, int(std::max<qint64>(right, 0)), y + f.cellHeight(), m_brushColor);

    QPainter painter(&m_picture);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(f.font());
    painter.setPen(m_fontColor);
    // One glyph at a time at the whole-pixel positions that were measured;
    // glyphs far outside the picture are skipped, so a very long text costs
    // only its arithmetic.
    // A glyph drawn again where it was drawn changes no pixel (solid, not
    // smoothed): a run of zero-width marks draws each of its clusters once.
    const int margin = f.pixelSize() + 2;
    QSet<std::pair<qint64, QString>> drawn;
    // The range is relative to x: with x = 10, a margin of 14 and a picture 238 wide it runs from
    // -24 to 243.
    for (const TextMeasure::Glyph &g : f.glyphPositions(text, -qint64(x) - margin, qint64(m_picture.width()) + margin + 1 - x))
        if (!drawn.contains({g.x, g.text})) {
            drawn.insert({g.x, g.text});
            painter.drawText(QPoint(int(x + g.x), y + f.ascent()), g.text);
        }
    painter.end();
    ++m_revision;
}

SealCanvas::State SealCanvas::state() const {
    return {m_penColor, m_brushColor, m_fontColor, m_penWidth, m_penPos, m_face, m_fontHeight};
}

void SealCanvas::setState(const State &state) {
    // Must come before the assignments below, which overwrite the old face and height. A state
    // with the same font keeps its measure.
    if (state.face != m_face || state.fontHeight != m_fontHeight)
        m_measure.reset();
    m_penColor = state.penColor;
    m_brushColor = state.brushColor;
    m_fontColor = state.fontColor;
    m_penWidth = state.penWidth;
    m_penPos = state.penPos;
    m_face = state.face;
    m_fontHeight = state.fontHeight;
}

void SealCanvas::penMoveTo(int x, int y) { m_penPos = QPoint(x, y); }

// From (0, 0) to (3, 1): dx = 3, dy = -1 and err starts at 2. The loop draws (0, 0), (1, 0) and
// (2, 1), then stops on reaching (3, 1). Equal end points draw nothing.
void SealCanvas::thinLine(QPoint from, QPoint to) {
    // Bresenham: the start pixel is drawn, the end pixel is not (the next
    // segment starts there).
    qint64 x = from.x(), y = from.y();
    const qint64 dx = std::llabs(qint64(to.x()) - x), dy = -std::llabs(qint64(to.y()) - y);
    const int sx = x < to.x() ? 1 : -1, sy = y < to.y() ? 1 : -1;
    qint64 err = dx + dy;
    const uchar bgr[3] = {uchar(m_penColor.blue()), uchar(m_penColor.green()), uchar(m_penColor.red())};
    const int w = m_picture.width(), h = m_picture.height();
    while (x != to.x() || y != to.y()) {
        if (x >= 0 && x < w && y >= 0 && y < h)
            std::memcpy(m_picture.scanLine(int(y)) + x * 3, bgr, 3);
        const qint64 e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void SealCanvas::penLineTo(int x, int y) {
    const QPoint to(x, y);
    // The two branches end differently: thinLine leaves the end pixel out, while the round caps of
    // a wider pen reach past both ends.
    if (m_penWidth <= 1) {
        thinLine(m_penPos, to);
    } else {
        QPainter painter(&m_picture);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(m_penColor, m_penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(m_penPos, to);
    }
    m_penPos = to;
    ++m_revision;
}

} // namespace seal
