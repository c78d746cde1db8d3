#include "sealrenderer.h"

#include "geometry.h"
#include "sealpicture.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace seal {

namespace {
template <class... F> struct Visitor : F... { using F::operator()...; };
template <class... F> Visitor(F...) -> Visitor<F...>;

TextField fieldOf(StampRecord::Kind kind) {
    return kind == StampRecord::Kind::Upper ? TextField::Upper : TextField::Lower;
}

const QRect kPicture(0, 0, kPictureSize, kPictureSize);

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
    const QPointF centre(kCentre, kCentre);
    ring.addEllipse(centre, kRingOuterRadius, kRingOuterRadius);
    ring.addEllipse(centre, kRingInnerRadius, kRingInnerRadius);
    painter.fillPath(ring, red);
    for (int top : {kUpperBandTop, kLowerBandTop})
        painter.fillRect(QRectF(kBandLeft, top, kBandRight + 1 - kBandLeft, kBandRows), red);
}

void paintStamp(QPainter &painter, const StampRecord &stamp) {
    if (stamp.result != StampResult::Drawn || stamp.text.isEmpty())
        return;
    // The places the canvas measured, in the same face and height.
    const TextMeasure measure(stamp.face, stamp.fontHeight);
    const int margin = measure.pixelSize() + 2;
    const auto glyphs = measure.glyphPositions(stamp.text, -qint64(stamp.cell.x()) - margin,
                                               qint64(kPictureSize) - stamp.cell.x() + margin);
    // Outlines of the unhinted font: they scale exactly.
    QFont outline(stamp.family);
    outline.setPixelSize(measure.pixelSize());
    outline.setHintingPreference(QFont::PreferNoHinting);
    outline.setKerning(false);
    QPainterPath path;
    const qreal baseline = stamp.cell.y() + stamp.ascent;
    for (const TextMeasure::Glyph &g : glyphs)
        path.addText(QPointF(qreal(stamp.cell.x() + g.x), baseline), outline, g.text);
    painter.fillPath(path, stamp.fontColor);
}

void paintStroke(QPainter &painter, const StrokeRecord &stroke) {
    if (stroke.points.size() < 2)
        return;
    // A pixel at (x, y) is the unit square from (x, y): lines run through
    // centres. A round pen is drawn as flat-capped segments and a disc at
    // every point the pen went through: the same shape as round caps and
    // joins, without Qt's general stroker, which costs seconds for a long
    // signature at print resolution. Only smoothed edge pixels differ.
    const double width = std::max(stroke.penWidth, 1);
    std::vector<QLineF> segments;
    segments.reserve(size_t(stroke.points.size()));
    const QPointF half(0.5, 0.5);
    for (qsizetype i = 1; i < stroke.points.size(); ++i)
        segments.emplace_back(QPointF(stroke.points[i - 1]) + half, QPointF(stroke.points[i]) + half);
    painter.setPen(QPen(stroke.penColor, width, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    for (const QLineF &segment : segments)
        painter.drawLine(segment);
    painter.setPen(Qt::NoPen);
    painter.setBrush(stroke.penColor);
    const double radius = width / 2;
    for (const QPoint &p : stroke.points)
        painter.drawEllipse(QPointF(p) + half, radius, radius);
}

} // namespace

SealStep applyStep(SealCanvas &canvas, const SealStep &step) {
    return std::visit(Visitor{
                          [&](const StampRecord &stamp) -> SealStep {
                              if (stamp.kind == StampRecord::Kind::Date)
                                  return stampDate(canvas, stamp.text);
                              return stampText(canvas, fieldOf(stamp.kind), stamp.text);
                          },
                          [&](const StrokeRecord &stroke) -> SealStep {
                              canvas.setPenColor(stroke.penColor);
                              canvas.setPenWidth(stroke.penWidth);
                              canvas.penMoveTo(stroke.points.front().x(), stroke.points.front().y());
                              for (qsizetype i = 1; i < stroke.points.size(); ++i)
                                  canvas.penLineTo(stroke.points[i].x(), stroke.points[i].y());
                              canvas.penMoveTo(stroke.end.x(), stroke.end.y());
                              return stroke;
                          },
                      },
                      step);
}

void paintSeal(QPainter &painter, const SealSteps &steps, double scale, Background background) {
    painter.save();
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QRegion picture(kPicture);
    if (background == Background::White)
        painter.fillRect(kPicture, Qt::white);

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
            painter.setClipRect(kPicture);
        else
            painter.setClipRegion(picture - coveredAfter[i + 1]);
        std::visit(Visitor{[&](const StampRecord &stamp) { paintStamp(painter, stamp); },
                           [&](const StrokeRecord &stroke) { paintStroke(painter, stroke); }},
                   steps[i]);
    }
    painter.restore();
}

int renderedSide(double scale) { return int(std::ceil(kPictureSize * scale - 1e-9)); }

QImage renderSealImage(const SealSteps &steps, double scale, Background background, int threads) {
    if (scale == 1.0 && background == Background::White) {
        QImage picture = makeTemplate();
        SealCanvas canvas(picture, kLayoutDotsPerInch);
        for (const SealStep &step : steps)
            applyStep(canvas, step);
        return picture;
    }
    const int side = renderedSide(scale);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // Painted in bands of a fixed height, several at once: the pixels depend
    // on the bands, never on how many threads painted them.
    constexpr int kBandRows = 512;
    const int bands = (side + kBandRows - 1) / kBandRows;
    if (threads <= 0)
        threads = int(std::thread::hardware_concurrency());
    threads = std::clamp(threads, 1, bands);
    uchar *const bits = image.bits(); // taken once: a non-const access may detach
    const qsizetype stride = image.bytesPerLine();
    const QImage::Format format = image.format();
    const auto paintBands = [&](int first) {
        for (int band = first; band < bands; band += threads) {
            const int top = band * kBandRows;
            QImage part(bits + top * stride, side, std::min(kBandRows, side - top), stride, format);
            part.fill(Qt::transparent);
            QPainter painter(&part);
            painter.translate(0, -top);
            paintSeal(painter, steps, scale, background);
        }
    };
    // Qt's own threads, not std::threads: Qt frees a thread's font data in
    // that thread only for its own (Windows frees an adopted thread's from
    // another thread, which crashed in FreeType).
    std::vector<std::unique_ptr<QThread>> workers;
    for (int first = 1; first < threads; ++first) {
        workers.emplace_back(QThread::create(paintBands, first));
        workers.back()->start();
    }
    paintBands(0);
    for (const auto &worker : workers)
        worker->wait(); // every band painted before the picture is handed on
    return image;
}

} // namespace seal
