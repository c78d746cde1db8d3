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
int MulDiv(int a, int b, int c);

// The drawing state over the seal picture and the only operations that
// change its pixels. Coordinates outside the picture are clipped.
class SealCanvas {
public:
    // `logPixelsY` is the screen's vertical resolution, read once at start.
    explicit SealCanvas(QImage &picture, int logPixelsY = 96);

    void EraseRect(int left, int top, int right, int bottom);

    void SetFontFace(const QString &face); // only the first 31 bytes count
    void SetFontPoints(int points);
    int FontPoints() const;
    void SetFontColor(const QColor &colour);
    void SetPenColor(const QColor &colour);
    void SetPenWidth(int pixels);

    // Width: the sum of the characters' whole-pixel advances (no kerning).
    // Height: the font's cell height (ascent plus descent).
    QSize MeasureText(const QString &text);
    // The width as MeasureText gives it, but measuring stops once it passes
    // `limit`: then some width above `limit` comes back.
    qint64 MeasureWidthUpTo(const QString &text, qint64 limit);
    // The text on an opaque cell of BrushColor with its top-left at (x, y);
    // the pen then stands at the right end of the cell's top edge.
    void PutText(int x, int y, const QString &text);

    void PenMoveTo(int x, int y);
    void PenLineTo(int x, int y);

    QColor PenColor() const { return m_penColor; }
    QColor BrushColor() const { return m_brushColor; }
    QColor FontColor() const { return m_fontColor; }
    int PenWidth() const { return m_penWidth; }
    QPoint PenPos() const { return m_penPos; }
    QString FontFace() const { return m_face; }
    int FontHeight() const { return m_fontHeight; }
    int LogPixelsY() const { return m_logPixelsY; }
    // The font as it is matched now (for tests and the benchmarks).
    const QFont &CurrentFont();

    const QImage &Picture() const { return m_picture; }

    // Everything the operations above leave set, to put back after an undo.
    struct State {
        QColor penColor, brushColor, fontColor;
        int penWidth = 1;
        QPoint penPos;
        QString face;
        int fontHeight = 0;
    };
    State GetState() const;
    void SetState(const State &state);

    // Left edges of the characters of `text` drawn at x = 0 with the current
    // font (its whole-pixel advances), for the characters that end at or after
    // `from` and start before `stopAt`; those that paint nothing are left out.
    struct Glyph {
        qint64 x;
        char32_t c;
    };
    QList<Glyph> GlyphPositions(const QString &text, qint64 from, qint64 stopAt);
    int FontPixelSize();
    int FontAscent();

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
