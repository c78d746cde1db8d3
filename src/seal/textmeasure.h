#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QList>
#include <QString>

#include <limits>
#include <optional>
#include <utility>

namespace seal {

// How often each character occurs in a long text, the most frequent first;
// characters drawn as the missing-glyph box of their script count as that box.
// The fit loop measures the same text at every size: counted once, each size
// then costs one advance per distinct character.
struct CharacterCounts {
    QString text;
    QList<std::pair<char32_t, qint64>> counts;
    // Characters with marks on them (see clusterEnd), measured whole.
    QList<std::pair<QString, qint64>> clusters;
};
CharacterCounts countCharacters(const QString &text);

// Where the character at `i` ends together with the non-spacing and enclosing
// marks that follow it: the shaper sets those over it (あ and U+3099 are one
// voiced あ, か and U+3099 are が) and the whole is measured as the shaper
// sets it. At most 30 marks join, as in
// Unicode's stream-safe texts, so a run of a million marks is never one piece.
qsizetype clusterEnd(const QList<uint> &chars, qsizetype i);

// Measures text in one face and height exactly as the stamps draw it: each
// character's whole-pixel advance, no kerning, no smoothing. Caches what it
// has asked the font; const, so a finished record can be measured anywhere.
class TextMeasure {
public:
    // `fontHeight` as the canvas keeps it: negative is the pixel size, zero
    // the face's default, positive the whole cell.
    TextMeasure(const QString &face, int fontHeight);

    const QFont &font() const { return m_font; }
    int pixelSize() const { return m_font.pixelSize(); }
    int ascent() const { return m_ascent; }
    int cellHeight() const { return m_cellHeight; }

    // The sum of the characters' advances; past `limit` it stops and returns
    // some width above `limit`.
    qint64 width(const QString &text, qint64 limit = std::numeric_limits<qint64>::max()) const;
    qint64 width(const CharacterCounts &counts, qint64 limit = std::numeric_limits<qint64>::max()) const;

    // A text longer than this is measured by counts and its unfontable
    // characters by their script's box.
    static bool isLong(const QString &text);
    // The advance of `c` inside `text` (see isLong).
    int advanceIn(char32_t c, bool longText) const;
    int advance(char32_t c) const;
    // The advance of a character with the marks on it, as the shaper sets them.
    int clusterAdvance(const QString &cluster) const;
    // A zero-advance character that paints nothing.
    bool paintsNothing(char32_t c) const;
    // The face itself has the character (no fallback face needed).
    bool hasCharacter(char32_t c) const { return m_metrics->inFontUcs4(c); }

    // Left edges of the characters of `text` drawn at x = 0, for those that
    // end at or after `from` and start before `stopAt`, each with the marks
    // that sit on it (see clusterEnd); characters that paint nothing are left
    // out, and a zero-advance one that paints is given once per place.
    struct Glyph {
        qint64 x;
        QString text;
    };
    QList<Glyph> glyphPositions(const QString &text, qint64 from, qint64 stopAt) const;

private:
    QFont m_font;
    std::optional<QFontMetrics> m_metrics;
    int m_ascent = 0;
    int m_cellHeight = 0;
    mutable QHash<char32_t, int> m_advances;
    mutable QHash<char32_t, bool> m_inkless;
    mutable QHash<QString, int> m_clusterAdvances;
};

} // namespace seal
