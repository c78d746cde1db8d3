#include "sealdocument.h"

#include "sealpicture.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <cmath>

namespace seal {

namespace {
template <class... F> struct Visitor : F... { using F::operator()...; };
template <class... F> Visitor(F...) -> Visitor<F...>;

TextField fieldOf(StampRecord::Kind kind) {
    return kind == StampRecord::Kind::Upper ? TextField::Upper : TextField::Lower;
}

// What a stamp whitens: its rectangles and the opaque cell behind its text.
QRegion coverOf(const StampRecord &stamp) {
    QRegion region;
    for (const PixelRect &r : stamp.erased)
        region += QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    if (stamp.result == StampResult::Drawn)
        region += stamp.cell;
    return region;
}

void paintTemplate(QPainter &painter) {
    const QColor red(255, 0, 0);
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addEllipse(QPointF(119, 119), 116.5, 116.5);
    ring.addEllipse(QPointF(119, 119), 112.4, 112.4);
    painter.fillPath(ring, red);
    painter.fillRect(QRectF(12, 81, 214, 4), red);
    painter.fillRect(QRectF(12, 152, 214, 4), red);
}

void paintStamp(QPainter &painter, const StampRecord &stamp) {
    if (stamp.result != StampResult::Drawn || stamp.text.isEmpty())
        return;
    // The places the canvas measured, from a canvas of the same font.
    QImage scratch(1, 1, QImage::Format_BGR888);
    SealCanvas measure(scratch);
    SealCanvas::State state = measure.state();
    state.face = stamp.face;
    state.fontHeight = stamp.fontHeight;
    measure.setState(state);
    const int margin = measure.fontPixelSize() + 2;
    const auto glyphs = measure.glyphPositions(stamp.text, -qint64(stamp.cell.x()) - margin,
                                               qint64(kPictureSize) - stamp.cell.x() + margin);
    // Outlines of the unhinted font: they scale exactly.
    QFont outline(stamp.family);
    outline.setPixelSize(measure.fontPixelSize());
    outline.setHintingPreference(QFont::PreferNoHinting);
    outline.setKerning(false);
    QPainterPath path;
    const qreal baseline = stamp.cell.y() + stamp.ascent;
    for (const SealCanvas::Glyph &g : glyphs)
        path.addText(QPointF(qreal(stamp.cell.x() + g.x), baseline), outline, QString::fromUcs4(&g.c, 1));
    painter.fillPath(path, stamp.fontColor);
}

void paintStroke(QPainter &painter, const StrokeRecord &stroke) {
    if (stroke.points.size() < 2)
        return;
    // A pixel at (x, y) is the unit square from (x, y): lines run through
    // centres. Segment by segment with round caps, as the pen went: one long
    // self-crossing outline costs the stroker far more.
    std::vector<QLineF> segments;
    segments.reserve(size_t(stroke.points.size()));
    const QPointF half(0.5, 0.5);
    for (qsizetype i = 1; i < stroke.points.size(); ++i)
        segments.emplace_back(QPointF(stroke.points[i - 1]) + half, QPointF(stroke.points[i]) + half);
    painter.setPen(QPen(stroke.penColor, std::max(stroke.penWidth, 1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawLines(segments.data(), int(segments.size()));
}

} // namespace

void applyStep(SealCanvas &canvas, const SealStep &step) {
    std::visit(Visitor{
                   [&](const StampRecord &stamp) {
                       if (stamp.kind == StampRecord::Kind::Date)
                           stampDate(canvas, stamp.text);
                       else
                           stampText(canvas, fieldOf(stamp.kind), stamp.text);
                   },
                   [&](const StrokeRecord &stroke) {
                       canvas.setPenColor(stroke.penColor);
                       canvas.setPenWidth(stroke.penWidth);
                       canvas.penMoveTo(stroke.points.front().x(), stroke.points.front().y());
                       for (qsizetype i = 1; i < stroke.points.size(); ++i)
                           canvas.penLineTo(stroke.points[i].x(), stroke.points[i].y());
                       canvas.penMoveTo(stroke.end.x(), stroke.end.y());
                   },
               },
               step);
}

void paintSeal(QPainter &painter, const SealSteps &steps, double scale, Background background) {
    painter.save();
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QRegion picture(0, 0, kPictureSize, kPictureSize);
    if (background == Background::White)
        painter.fillRect(QRect(0, 0, kPictureSize, kPictureSize), Qt::white);

    // Each thing drawn keeps only what no later stamp whitened.
    std::vector<QRegion> coveredAfter(steps.size() + 1);
    for (size_t i = steps.size(); i-- > 0;) {
        coveredAfter[i] = coveredAfter[i + 1];
        if (const auto *stamp = std::get_if<StampRecord>(&steps[i]))
            coveredAfter[i] += coverOf(*stamp);
    }
    painter.setClipRegion(picture - coveredAfter[0]);
    paintTemplate(painter);
    for (size_t i = 0; i < steps.size(); ++i) {
        // A plain rectangle clips far faster than a region with holes.
        if (coveredAfter[i + 1].isEmpty())
            painter.setClipRect(QRect(0, 0, kPictureSize, kPictureSize));
        else
            painter.setClipRegion(picture - coveredAfter[i + 1]);
        std::visit(Visitor{[&](const StampRecord &stamp) { paintStamp(painter, stamp); },
                           [&](const StrokeRecord &stroke) { paintStroke(painter, stroke); }},
                   steps[i]);
    }
    painter.restore();
}

QImage renderSealImage(const SealSteps &steps, double scale, Background background, int logPixelsY) {
    if (scale == 1.0 && background == Background::White) {
        QImage picture = makeTemplate();
        SealCanvas canvas(picture, logPixelsY);
        for (const SealStep &step : steps)
            applyStep(canvas, step);
        return picture;
    }
    const int side = int(std::ceil(kPictureSize * scale - 1e-9));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSeal(painter, steps, scale, background);
    return image;
}

SealDocument::SealDocument(QImage &picture, SealCanvas &canvas)
    : m_picture(picture), m_canvas(canvas), m_firstState(canvas.state()) {}

void SealDocument::snapshot() {
    m_snapshots[m_steps.size()] = {m_picture.copy(), m_canvas.state()};
    while (m_snapshots.size() > kMaxSnapshots)
        m_snapshots.erase(m_snapshots.begin());
}

void SealDocument::appendDrawn(SealStep step) {
    // Steps taken back and not done again are gone, and so are their pictures.
    m_snapshots.erase(m_snapshots.upper_bound(m_steps.size()), m_snapshots.end());
    m_steps.push_back(std::move(step));
    snapshot();
}

void SealDocument::append(SealStep step) {
    applyStep(m_canvas, step);
    appendDrawn(std::move(step));
}

void SealDocument::truncate(size_t count) {
    count = std::min(count, m_steps.size());
    m_steps.resize(count);
    m_snapshots.erase(m_snapshots.upper_bound(count), m_snapshots.end());
    // From the nearest picture at or before that step, or from the template.
    size_t from = 0;
    if (!m_snapshots.empty()) {
        const auto &[at, snap] = *m_snapshots.rbegin();
        from = at;
        m_picture = snap.picture.copy();
        m_canvas.setState(snap.state);
    } else {
        m_picture = makeTemplate();
        m_canvas.setState(m_firstState);
    }
    const SealSteps again(m_steps.begin() + qsizetype(from), m_steps.end());
    m_steps.resize(from);
    for (const SealStep &step : again)
        append(step);
}

SealDocument::Saved SealDocument::save() const { return {m_steps, m_picture.copy(), m_canvas.state()}; }

void SealDocument::restore(const Saved &saved) {
    m_steps = saved.steps;
    m_picture = saved.picture.copy();
    m_canvas.setState(saved.state);
    m_snapshots.clear();
    snapshot();
}

void SealDocument::clear() {
    m_steps.clear();
    m_snapshots.clear();
    m_picture = makeTemplate();
    m_canvas.setState(m_firstState);
}

} // namespace seal
