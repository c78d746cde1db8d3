#include "textmeasure.h"

#include "fonts.h"
#include "platform/fontcoverage.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <atomic>

namespace seal {

namespace {

// The face's default height when the font height is 0.
constexpr int kDefaultPixelSize = 12;
constexpr qsizetype kShortText = 256;

// A character that no installed font maps is drawn as the missing-glyph box
// of the face Qt takes for its script, so all such characters of one script
// are as wide as the first one. Told without asking Qt, which costs
// microseconds a character (seconds for a million different ones), for
// - code points no version of Unicode known here has assigned, except in the
//   blocks of invisible format characters, which Qt gives no width;
// - characters that no installed font has, of the scripts that need no
//   complex shaping (the shaper may add a dotted circle to a lone Indic
//   letter), no mark or format character, with no decomposition (the shaper
//   would draw their parts).
bool drawnAsBox(char32_t c) {
    if ((c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0xE0000 && c <= 0xE0FFF))
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_NotAssigned:
        return true;
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
        return false;
    default:
        break;
    }
    switch (QChar::script(c)) {
    case QChar::Script_Common:
    case QChar::Script_Unknown:
    case QChar::Script_Han:
        return QChar::decompositionTag(c) == QChar::NoDecomposition && platform::installedFontsHave(c) == false;
    default:
        return false;
    }
}

// The character that stands for every box of its script: the first met.
char32_t boxOf(char32_t c) {
    static std::array<std::atomic<char32_t>, QChar::ScriptCount> first{};
    char32_t stand = 0;
    return first[QChar::script(c)].compare_exchange_strong(stand, c) ? c : stand;
}

// The character whose width is that of c. Only long texts take it: a short
// one never pays for reading the installed fonts.
char32_t measuredAs(char32_t c) { return drawnAsBox(c) ? boxOf(c) : c; }

QString ucs4ToString(const QList<uint> &chars, qsizetype begin, qsizetype end) {
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData() + begin), end - begin);
}

} // namespace

qsizetype clusterEnd(const QList<uint> &chars, qsizetype i) {
    constexpr qsizetype kMaxJoinedMarks = 30;
    const qsizetype last = std::min(chars.size(), i + 1 + kMaxJoinedMarks);
    qsizetype end = i + 1;
    while (end < last) {
        const QChar::Category category = QChar::category(chars[end]);
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing)
            break;
        ++end;
    }
    return end;
}

CharacterCounts countCharacters(const QString &text) {
    // Sorting beats hashing a million different characters severalfold. The
    // characters with marks on them are counted whole.
    const QList<uint> all = QStringView(text).toUcs4();
    QList<uint> chars;
    chars.reserve(all.size());
    QHash<QString, qint64> clusters;
    for (qsizetype i = 0; i < all.size();) {
        const qsizetype end = clusterEnd(all, i);
        if (end - i > 1)
            ++clusters[ucs4ToString(all, i, end)];
        else
            chars.append(measuredAs(all[i]));
        i = end;
    }
    std::sort(chars.begin(), chars.end());
    CharacterCounts h{text, {}};
    for (qsizetype i = 0; i < chars.size();) {
        qsizetype j = i + 1;
        while (j < chars.size() && chars[j] == chars[i])
            ++j;
        h.counts.append({char32_t(chars[i]), qint64(j - i)});
        i = j;
    }
    // The most frequent first: a text far too wide is known so after a few
    // characters at every size the fit tries.
    std::stable_sort(h.counts.begin(), h.counts.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    for (auto it = clusters.cbegin(); it != clusters.cend(); ++it)
        h.clusters.append({it.key(), it.value()});
    return h;
}

TextMeasure::TextMeasure(const QString &face, int fontHeight) {
    m_font.setFamily(resolveFace(face));
    m_font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::PreferMatch));
    m_font.setHintingPreference(QFont::PreferFullHinting);
    m_font.setKerning(false);
    auto cellAt = [&](int pixelSize) {
        m_font.setPixelSize(pixelSize);
        const QFontMetrics m(m_font);
        return m.ascent() + m.descent();
    };
    if (fontHeight < 0) {
        m_font.setPixelSize(-fontHeight);
    } else if (fontHeight == 0) {
        m_font.setPixelSize(kDefaultPixelSize);
    } else {
        // A positive height is the whole cell: the largest size whose cell fits.
        int size = fontHeight;
        while (size > 1 && cellAt(size) > fontHeight)
            --size;
        m_font.setPixelSize(size);
    }
    m_metrics.emplace(m_font);
    m_ascent = m_metrics->ascent();
    m_cellHeight = m_metrics->ascent() + m_metrics->descent();
}

bool TextMeasure::isLong(const QString &text) { return text.size() > kShortText; }

int TextMeasure::advance(char32_t c) const {
    auto it = m_advances.constFind(c);
    if (it != m_advances.constEnd())
        return *it;
    const int a = m_metrics->horizontalAdvance(QString::fromUcs4(&c, 1));
    m_advances.insert(c, a);
    return a;
}

int TextMeasure::clusterAdvance(const QString &cluster) const {
    auto it = m_clusterAdvances.constFind(cluster);
    if (it == m_clusterAdvances.constEnd())
        it = m_clusterAdvances.insert(cluster, m_metrics->horizontalAdvance(cluster));
    return *it;
}

int TextMeasure::advanceIn(char32_t c, bool longText) const { return advance(longText ? measuredAs(c) : c); }

bool TextMeasure::paintsNothing(char32_t c) const {
    auto it = m_inkless.constFind(c);
    if (it == m_inkless.constEnd())
        it = m_inkless.insert(c, m_metrics->boundingRect(QString::fromUcs4(&c, 1)).isEmpty());
    return *it;
}

qint64 TextMeasure::width(const QString &text, qint64 limit) const {
    if (isLong(text))
        return width(countCharacters(text), limit);
    qint64 w = 0;
    const QList<uint> chars = QStringView(text).toUcs4();
    for (qsizetype i = 0; i < chars.size();) {
        const qsizetype end = clusterEnd(chars, i);
        w += end - i > 1 ? clusterAdvance(ucs4ToString(chars, i, end)) : advance(chars[i]);
        if (w > limit)
            break;
        i = end;
    }
    return w;
}

qint64 TextMeasure::width(const CharacterCounts &counts, qint64 limit) const {
    qint64 w = 0;
    for (const auto &[c, n] : counts.counts) {
        w += n * advance(c);
        if (w > limit)
            return w;
    }
    for (const auto &[cluster, n] : counts.clusters) {
        w += n * clusterAdvance(cluster);
        if (w > limit)
            break;
    }
    return w;
}

QList<TextMeasure::Glyph> TextMeasure::glyphPositions(const QString &text, qint64 from, qint64 stopAt) const {
    QList<Glyph> out;
    QSet<std::pair<char32_t, qint64>> stacked;
    qint64 cx = 0;
    const bool longText = isLong(text);
    const QList<uint> chars = QStringView(text).toUcs4();
    for (qsizetype i = 0; i < chars.size() && cx < stopAt;) {
        const qsizetype end = clusterEnd(chars, i);
        const char32_t c = chars[i];
        const QString cluster = end - i > 1 ? ucs4ToString(chars, i, end) : QString();
        const int a = cluster.isEmpty() ? advanceIn(c, longText) : clusterAdvance(cluster);
        if (cx + a >= from) {
            if (!cluster.isEmpty()) {
                out.append({cx, cluster});
            } else if (a != 0 || (!paintsNothing(c) && !stacked.contains({c, cx}))) {
                // Drawing a zero-advance glyph again at its place sets the
                // same pixels: a long run of them is drawn once.
                if (a == 0)
                    stacked.insert({c, cx});
                out.append({cx, QString::fromUcs4(&c, 1)});
            }
        }
        cx += a;
        i = end;
    }
    return out;
}

} // namespace seal
