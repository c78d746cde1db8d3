#pragma once

#include "textmeasure.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <limits>
#include <optional>

namespace seal {

// a * b / c without overflow, rounded to the nearest integer, halves away from zero.
int scaleRounded(int a, int b, int c);

// The drawing state over the seal picture and the only operations that
// change its pixels. Coordinates outside the picture are clipped.
class SealCanvas {
public:
    // Points become pixels at `dotsPerInch`.
    explicit SealCanvas(QImage &picture, int dotsPerInch);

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
    // The width as measureText gives it, but measuring stops once it passes
    // `limit`: then some width above `limit` comes back.
    qint64 measureWidthUpTo(const QString &text, qint64 limit);
    // The text on an opaque cell of brushColor with its top-left at (x, y);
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
    int dotsPerInch() const { return m_dotsPerInch; }
    // The font as it is matched now, and its measures.
    const TextMeasure &measure();
    const QFont &currentFont() { return measure().font(); }

    const QImage &picture() const { return m_picture; }
    // Counts the operations that changed pixels.
    quint64 revision() const { return m_revision; }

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

private:
    qint64 textWidth(const QString &text, qint64 limit = std::numeric_limits<qint64>::max());
    void fillRect(int left, int top, int right, int bottom, const QColor &colour);
    void thinLine(QPoint from, QPoint to);

    QImage &m_picture;
    int m_dotsPerInch;
    QColor m_penColor = Qt::black;
    int m_penWidth = 1;
    QPoint m_penPos{0, 0};
    QColor m_brushColor = Qt::white;
    QString m_face;
    int m_fontHeight = 0;
    QColor m_fontColor;
    std::optional<TextMeasure> m_measure; // built on first use after a change
    // The last long text counted: the fit loop measures it at every size.
    std::optional<CharacterCounts> m_counts;
    quint64 m_revision = 0;
};

} // namespace seal
