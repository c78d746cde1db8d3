#include "sealcanvas.h"

#include "fonts.h"
#include "platform/cp932.h"
#include "platform/fontcoverage.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QSet>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace seal {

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

// The face's default height when FontHeight is 0.
constexpr int kDefaultPixelSize = 12;
} // namespace

SealCanvas::SealCanvas(QImage &picture, int logPixelsY)
    : m_picture(picture), m_logPixelsY(logPixelsY > 0 ? logPixelsY : 96) {
    // Of the initial font only style, character set and pitch ever show; the
    // stamps set face and size before they draw.
    if (japaneseSystem()) {
        m_face = QStringLiteral("ＭＳ Ｐゴシック");
        setFontPoints(9);
    } else {
        m_face = QStringLiteral("MS Sans Serif");
        setFontPoints(8);
    }
    m_fontColor = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                      ? QGuiApplication::palette().color(QPalette::WindowText)
                      : QColor(Qt::black);
}

void SealCanvas::PictureChanged() {
    if (m_pictureChanged)
        m_pictureChanged();
}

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
    PictureChanged();
}

void SealCanvas::setFontFace(const QString &face) {
    const QString cut = platform::cp932::truncateToBytes(face, 31);
    if (cut != m_face) {
        m_face = cut;
        m_font.reset();
    }
}

void SealCanvas::setFontPoints(int points) {
    const int height = -scaleRounded(points, m_logPixelsY, 72);
    if (height != m_fontHeight) {
        m_fontHeight = height;
        m_font.reset();
    }
}

int SealCanvas::fontPoints() const { return -scaleRounded(m_fontHeight, 72, m_logPixelsY); }

void SealCanvas::setFontColor(const QColor &colour) { m_fontColor = colour; }
void SealCanvas::setPenColor(const QColor &colour) { m_penColor = colour; }
void SealCanvas::setPenWidth(int pixels) { m_penWidth = pixels; }

SealCanvas::FontCache &SealCanvas::font() {
    if (m_font)
        return *m_font;
    FontCache &f = m_font.emplace();
    f.font.setFamily(resolveFace(m_face));
    f.font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::PreferMatch));
    f.font.setHintingPreference(QFont::PreferFullHinting);
    f.font.setKerning(false);
    auto cellAt = [&](int pixelSize) {
        f.font.setPixelSize(pixelSize);
        const QFontMetrics m(f.font);
        return m.ascent() + m.descent();
    };
    if (m_fontHeight < 0) {
        f.font.setPixelSize(-m_fontHeight);
    } else if (m_fontHeight == 0) {
        f.font.setPixelSize(kDefaultPixelSize);
    } else {
        // A positive height is the whole cell: the largest size whose cell fits.
        int size = m_fontHeight;
        while (size > 1 && cellAt(size) > m_fontHeight)
            --size;
        f.font.setPixelSize(size);
    }
    f.metrics.emplace(f.font);
    f.ascent = f.metrics->ascent();
    f.cellHeight = f.metrics->ascent() + f.metrics->descent();
    return f;
}

const QFont &SealCanvas::currentFont() { return font().font; }

namespace {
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
constexpr qsizetype kShortText = 256;
} // namespace

int SealCanvas::advance(FontCache &f, char32_t c) {
    auto it = f.advances.constFind(c);
    if (it != f.advances.constEnd())
        return *it;
    const int a = f.metrics->horizontalAdvance(QString::fromUcs4(&c, 1));
    f.advances.insert(c, a);
    return a;
}

qint64 SealCanvas::textWidth(FontCache &f, const QString &text, qint64 limit) {
    qint64 width = 0;
    if (text.size() <= kShortText) {
        for (char32_t c : QStringView(text).toUcs4()) {
            width += advance(f, c);
            if (width > limit)
                break;
        }
        return width;
    }
    // The fit loop measures the same text at every size: a long text is
    // counted once, then each size costs one advance per distinct character.
    if (!m_histogram || m_histogram->text != text) {
        // Sorting beats hashing a million different characters severalfold.
        // Characters drawn as the box of their script count as that one box.
        QList<uint> chars = QStringView(text).toUcs4();
        for (uint &c : chars)
            c = measuredAs(c);
        std::sort(chars.begin(), chars.end());
        Histogram h{text, {}};
        for (qsizetype i = 0; i < chars.size();) {
            qsizetype j = i + 1;
            while (j < chars.size() && chars[j] == chars[i])
                ++j;
            h.counts.append({char32_t(chars[i]), qint64(j - i)});
            i = j;
        }
        // The most frequent first: a text far too wide is known so after a
        // few characters at every size the fit tries.
        std::stable_sort(h.counts.begin(), h.counts.end(),
                         [](const auto &a, const auto &b) { return a.second > b.second; });
        m_histogram = std::move(h);
    }
    for (const auto &[c, n] : m_histogram->counts) {
        width += n * advance(f, c);
        if (width > limit)
            break;
    }
    return width;
}

bool SealCanvas::paintsNothing(FontCache &f, char32_t c) {
    auto it = f.inkless.constFind(c);
    if (it == f.inkless.constEnd())
        it = f.inkless.insert(c, f.metrics->boundingRect(QString::fromUcs4(&c, 1)).isEmpty());
    return *it;
}

QSize SealCanvas::measureText(const QString &text) {
    FontCache &f = font();
    const qint64 w = textWidth(f, text);
    return QSize(int(std::min<qint64>(w, std::numeric_limits<int>::max())), f.cellHeight);
}

qint64 SealCanvas::measureWidthUpTo(const QString &text, qint64 limit) { return textWidth(font(), text, limit); }

void SealCanvas::putText(int x, int y, const QString &text) {
    FontCache &f = font();
    const QList<uint> chars = QStringView(text).toUcs4();
    const qint64 width = textWidth(f, text);
    m_penPos = QPoint(int(std::clamp<qint64>(x + width, INT_MIN, INT_MAX)), y);
    if (chars.isEmpty())
        return;

    const qint64 right = std::min<qint64>(x + width, m_picture.width());
    fillRect(std::max(x, 0), y, int(std::max<qint64>(right, 0)), y + f.cellHeight, m_brushColor);

    QPainter painter(&m_picture);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(f.font);
    painter.setPen(m_fontColor);
    // One glyph at a time at the whole-pixel positions that were measured;
    // glyphs far outside the picture are skipped, so a very long text costs
    // only its arithmetic. A zero-advance glyph that paints nothing is not
    // drawn, and one that paints is drawn once per place: drawing it again
    // there sets the same pixels.
    const int margin = f.font.pixelSize() + 2;
    QSet<std::pair<char32_t, qint64>> stacked;
    qint64 cx = x;
    const bool longText = text.size() > kShortText;
    for (char32_t c : chars) {
        const int a = advance(f, longText ? measuredAs(c) : c);
        if (cx > m_picture.width() + margin)
            break;
        if (cx + a + margin >= 0) {
            const bool draw = a != 0 || (!paintsNothing(f, c) && !stacked.contains({c, cx}));
            if (a == 0 && draw)
                stacked.insert({c, cx});
            if (draw)
                painter.drawText(QPoint(int(cx), y + f.ascent), QString::fromUcs4(&c, 1));
        }
        cx += a;
    }
    painter.end();
    PictureChanged();
}

SealCanvas::State SealCanvas::state() const {
    return {m_penColor, m_brushColor, m_fontColor, m_penWidth, m_penPos, m_face, m_fontHeight};
}

void SealCanvas::setState(const State &state) {
    if (state.face != m_face || state.fontHeight != m_fontHeight)
        m_font.reset();
    m_penColor = state.penColor;
    m_brushColor = state.brushColor;
    m_fontColor = state.fontColor;
    m_penWidth = state.penWidth;
    m_penPos = state.penPos;
    m_face = state.face;
    m_fontHeight = state.fontHeight;
}

QList<SealCanvas::Glyph> SealCanvas::glyphPositions(const QString &text, qint64 from, qint64 stopAt) {
    FontCache &f = font();
    QList<Glyph> out;
    qint64 cx = 0;
    const bool longText = text.size() > kShortText;
    for (char32_t c : QStringView(text).toUcs4()) {
        if (cx >= stopAt)
            break;
        const int a = advance(f, longText ? measuredAs(c) : c);
        if (cx + a >= from && !(a == 0 && paintsNothing(f, c)))
            out.append({cx, c});
        cx += a;
    }
    return out;
}

int SealCanvas::fontPixelSize() { return font().font.pixelSize(); }
int SealCanvas::fontAscent() { return font().ascent; }

void SealCanvas::penMoveTo(int x, int y) { m_penPos = QPoint(x, y); }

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
    if (m_penWidth <= 1) {
        thinLine(m_penPos, to);
    } else {
        QPainter painter(&m_picture);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(m_penColor, m_penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(m_penPos, to);
    }
    m_penPos = to;
    PictureChanged();
}

} // namespace seal
