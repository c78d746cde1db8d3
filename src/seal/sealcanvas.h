#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <functional>
#include <limits>
#include <optional>

namespace seal {

// a * b / c without overflow, rounded to the nearest integer, halves away from zero.
int scaleRounded(int a, int b, int c);

// The drawing state over the seal picture and the only operations that
// change its pixels. Coordinates outside the picture are clipped.
class SealCanvas {
public:
    // `logPixelsY` is the screen's vertical resolution, read once at start.
    explicit SealCanvas(QImage &picture, int logPixelsY = 96);

    void eraseRect(int left, int top, int right, int bottom);

    void setFontFace(const QString &face); // only the first 31 bytes count
    void setFontPoints(int points);
    int fontPoints() const;
    void setFontColor(const QColor &colour);
    void setPenColor(const QColor &colour);
    void setPenWidth(int pixels);

    // Width: the sum of the characters' whole-pixel advances (no kerning).
    // Height: the font's cell height (ascent plus descent).
    QSize measureText(const QString &text);
    // The width as MeasureText gives it, but measuring stops once it passes
    // `limit`: then some width above `limit` comes back.
    qint64 measureWidthUpTo(const QString &text, qint64 limit);
    // The text on an opaque cell of BrushColor with its top-left at (x, y);
    // the pen then stands at the right end of the cell's top edge.
    void putText(int x, int y, const QString &text);

    void penMoveTo(int x, int y);
    void penLineTo(int x, int y);

    QColor penColor() const { return m_penColor; }
    QColor brushColor() const { return m_brushColor; }
    QColor fontColor() const { return m_fontColor; }
    int penWidth() const { return m_penWidth; }
    QPoint penPos() const { return m_penPos; }
    QString fontFace() const { return m_face; }
    int fontHeight() const { return m_fontHeight; }
    int logPixelsY() const { return m_logPixelsY; }
    // The font as it is matched now (for tests and the benchmarks).
    const QFont &currentFont();

    const QImage &picture() const { return m_picture; }

    // Everything the operations above leave set, to put back after an undo.
    struct State {
        QColor penColor, brushColor, fontColor;
        int penWidth = 1;
        QPoint penPos;
        QString face;
        int fontHeight = 0;
    };
    State state() const;
    void setState(const State &state);

    // Left edges of the characters of `text` drawn at x = 0 with the current
    // font (its whole-pixel advances), for the characters that end at or after
    // `from` and start before `stopAt`; those that paint nothing are left out.
    struct Glyph {
        qint64 x;
        char32_t c;
    };
    QList<Glyph> glyphPositions(const QString &text, qint64 from, qint64 stopAt);
    int fontPixelSize();
    int fontAscent();

    // Raised after each operation that changes pixels; the view repaints later,
    // once for the whole handler.
    void SetPictureChanged(std::function<void()> notify) { m_pictureChanged = std::move(notify); }

private:
    struct FontCache {
        FontCache() {} // declared, so that clang finds it constructible inside SealCanvas
        QFont font;
        std::optional<QFontMetrics> metrics;
        QHash<char32_t, int> advances;
        QHash<char32_t, bool> inkless; // zero-advance characters that paint nothing
        int ascent = 0;
        int cellHeight = 0;
    };

    FontCache &font();
    int advance(FontCache &f, char32_t c);
    qint64 textWidth(FontCache &f, const QString &text, qint64 limit = std::numeric_limits<qint64>::max());
    bool paintsNothing(FontCache &f, char32_t c);
    void PictureChanged();
    void fillRect(int left, int top, int right, int bottom, const QColor &colour);
    void thinLine(QPoint from, QPoint to);

    QImage &m_picture;
    int m_logPixelsY;
    QColor m_penColor = Qt::black;
    int m_penWidth = 1;
    QPoint m_penPos{0, 0};
    QColor m_brushColor = Qt::white;
    QString m_face;
    int m_fontHeight = 0;
    QColor m_fontColor;
    std::optional<FontCache> m_font; // built on first use after a change
    // Character counts of the last long text measured: the fit loop measures
    // the same text at every size, so a long text is scanned once.
    struct Histogram {
        QString text;
        QList<std::pair<char32_t, qint64>> counts;
    };
    std::optional<Histogram> m_histogram;
    std::function<void()> m_pictureChanged;
};

} // namespace seal
