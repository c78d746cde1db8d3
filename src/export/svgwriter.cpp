/*
 * Records what a QPainter draws and gives it back as an SVG document. SvgWriter is the paint
 * device, and its SvgPaintEngine receives the painter's state changes and drawing calls and
 * appends one element after another to a text body. Paths are mapped to device units and cut to
 * the clip before they are written, so their elements need no transform or clip of their own. Once
 * painting has ended, document() wraps the body in the header, size and title.
 */
#include "svgwriter.h"

#include <QBuffer>
#include <QImage>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <optional>

namespace exporting {

namespace {

QByteArray number(double v) {
    // Two decimals are a hundredth of a user unit: far below what shows.
    if (std::abs(v) < 0.005)
        return "0";
    QByteArray text = QByteArray::number(v, 'f', 2);
    // There are always two decimals at this point, so the loop stops at the point at the latest:
    // "100.00" becomes "100", not "1".
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

QByteArray pathData(const QPainterPath &path) {
    QByteArray d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement: d += 'M'; break;
        case QPainterPath::LineToElement: d += 'L'; break;
        case QPainterPath::CurveToElement: d += 'C'; break;
        // Qt stores a curve as one control point followed by two data elements. SVG wants all
        // three after a single C, as in "C1,2 3,4 5,6".
        case QPainterPath::CurveToDataElement: d += ' '; break;
        }
        d += number(e.x) + ',' + number(e.y);
    }
    return d;
}

// A closed path of four axis-parallel sides.
bool isAxisRect(const QPainterPath &path) {
    for (int i = 1; i < path.elementCount(); ++i) {
        const QPainterPath::Element a = path.elementAt(i - 1), b = path.elementAt(i);
        // The comparison is exact, so a rotated clip fails it and is handled as a general path.
        if (b.type != QPainterPath::LineToElement || (a.x != b.x && a.y != b.y))
            return false;
    }
    return true;
}

// The name leaves out alpha, which opacity() writes as a separate attribute.
QByteArray colour(const QColor &c) { return c.name(QColor::HexRgb).toLatin1(); }

QByteArray escaped(const QString &text) {
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

// Shapes and text without an override here go through QPaintEngine's defaults, which pass them on
// in simpler forms such as paths.
class SvgPaintEngine : public QPaintEngine {
public:
    // Claiming every feature stops QPainter from emulating any, so the engine has to apply
    // transform, pen and clip itself.
    SvgPaintEngine() : QPaintEngine(AllFeatures) {}

    bool begin(QPaintDevice *) override {
        // Starting a painter discards what an earlier one drew, so one document comes from one
        // painting session.
        m_body.clear();
        m_clip = {};
        m_clipRect.reset();
        m_clipOn = false;
        m_transform = {};
        return true;
    }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState &state) override {
        const auto flags = state.state();
        // The transform must be taken first, because a clip arriving in the same update is mapped
        // with it below.
        if (flags & DirtyTransform)
            m_transform = state.transform();
        if (flags & DirtyPen)
            m_pen = state.pen();
        if (flags & DirtyBrush)
            m_brush = state.brush();
        if (flags & DirtyClipEnabled)
            m_clipOn = state.isClipEnabled();
        if (flags & (DirtyClipRegion | DirtyClipPath)) {
            QPainterPath clip;
            if (flags & DirtyClipRegion)
                clip.addRegion(state.clipRegion());
            else
                clip = state.clipPath();
            // Stored in device units, the clip stays where it was set when the transform changes
            // later.
            clip = m_transform.map(clip);
            switch (state.clipOperation()) {
            case Qt::NoClip: m_clipOn = false; break;
            case Qt::ReplaceClip: m_clip = clip; m_clipOn = true; break;
            // With no clip in force there is nothing to intersect, and the new path becomes the
            // whole clip.
            case Qt::IntersectClip: m_clip = m_clipOn ? m_clip.intersected(clip) : clip; m_clipOn = true; break;
            }
            // The rectangle mirrors m_clip and must be worked out again whenever that changes, or
            // clipHolds would test against an old clip.
            m_clipRect.reset();
            if (m_clip.elementCount() == 5 && isAxisRect(m_clip))
                m_clipRect = m_clip.boundingRect();
        }
    }

    void drawPath(const QPainterPath &path) override {
        const QPainterPath device = m_transform.map(path);
        // The fill is written before the stroke, since later SVG elements cover earlier ones.
        if (m_brush.style() != Qt::NoBrush)
            emitFill(device, m_brush.color());
        if (m_pen.style() == Qt::NoPen)
            return;
        const double width = penWidth();
        // Allows for sharp corners, whose mitres reach well beyond half the width: width 2 with
        // limit 2 gives a margin of 6.
        const double margin = width + m_pen.miterLimit() * width;
        if (!m_clipOn || clipHolds(device.boundingRect().adjusted(-margin, -margin, margin, margin))) {
            m_body += "<path d=\"" + pathData(device) + "\" fill=\"none\"" + stroke() + "/>\n";
            return;
        }
        // Cut by the clip: the stroke's outline, filled.
        QPainterPathStroker stroker;
        stroker.setWidth(width);
        stroker.setCapStyle(m_pen.capStyle());
        stroker.setJoinStyle(m_pen.joinStyle());
        stroker.setMiterLimit(m_pen.miterLimit());
        emitFill(stroker.createStroke(device), m_pen.color());
    }

    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override {
        QPainterPath path;
        path.setFillRule(mode == OddEvenMode ? Qt::OddEvenFill : Qt::WindingFill);
        // Must precede the read of points[0].
        if (count <= 0)
            return;
        path.moveTo(points[0]);
        for (int i = 1; i < count; ++i)
            path.lineTo(points[i]);
        if (mode == PolylineMode) {
            // A polyline is open and has no inside, so the brush is set aside while drawPath runs
            // and then put back.
            const QBrush brush = std::exchange(m_brush, QBrush());
            drawPath(path);
            m_brush = brush;
            return;
        }
        path.closeSubpath();
        drawPath(path);
    }

    void drawPixmap(const QRectF &target, const QPixmap &pixmap, const QRectF &source) override {
        drawImage(target, pixmap.toImage(), source, Qt::AutoColor);
    }

    void drawImage(const QRectF &target, const QImage &image, const QRectF &source, Qt::ImageConversionFlags) override {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // Cuts out the source area, widened to whole pixels; the element below stretches it over
        // the target.
        image.copy(source.toAlignedRect()).save(&buffer, "PNG");
        const QTransform &t = m_transform;
        // Pixels cannot be mapped in advance like path points, so the image keeps its own
        // coordinates and carries the transform as a matrix.
        m_body += ("<image transform=\"matrix(" + number(t.m11()) + ' ' + number(t.m12()) + ' ' + number(t.m21()) +
                    ' ' + number(t.m22()) + ' ' + number(t.dx()) + ' ' + number(t.dy()) + ")\" x=\"" +
                    number(target.x()) + "\" y=\"" + number(target.y()) + "\" width=\"" + number(target.width()) +
                    "\" height=\"" + number(target.height()) + "\" preserveAspectRatio=\"none\" href=\"data:image/png;base64," +
                    png.toBase64() + "\"/>\n");
    }

    const QByteArray &body() const { return m_body; }

private:
    double penWidth() const {
        // A pen's width grows with the painter's scale; a cosmetic pen is
        // one unit whatever the scale.
        const double scale = std::sqrt(std::abs(m_transform.determinant()));
        return m_pen.isCosmetic() ? std::max(1.0, m_pen.widthF()) : m_pen.widthF() * scale;
    }

    static QByteArray opacity(const char *name, const QColor &c) {
        // Opaque colours need no attribute, as that is SVG's default. An alpha of 128 is written
        // as 0.5.
        return c.alpha() == 255 ? QByteArray() : QByteArray(" ") + name + "=\"" + number(c.alphaF()) + "\"";
    }

    QByteArray stroke() const {
        const QColor c = m_pen.color();
        QByteArray a = " stroke=\"" + colour(c) + "\" stroke-width=\"" + number(penWidth()) + "\"" +
                       opacity("stroke-opacity", c);
        switch (m_pen.capStyle()) {
        case Qt::RoundCap: a += " stroke-linecap=\"round\""; break;
        case Qt::SquareCap: a += " stroke-linecap=\"square\""; break;
        default: break; // butt, SVG's own default
        }
        switch (m_pen.joinStyle()) {
        case Qt::RoundJoin: a += " stroke-linejoin=\"round\""; break;
        case Qt::BevelJoin: a += " stroke-linejoin=\"bevel\""; break;
        // The limit is spelled out because SVG would otherwise assume 4, whatever the pen says.
        default: a += " stroke-miterlimit=\"" + number(m_pen.miterLimit()) + "\""; break;
        }
        return a;
    }

    // Whether everything inside `rect` is inside the clip.
    bool clipHolds(const QRectF &rect) const {
        return m_clipRect ? m_clipRect->contains(rect) : m_clip.contains(rect);
    }

    // Clipping is done here, on the geometry, rather than left to the
    // viewer: every SVG viewer shows plain filled paths alike.
    void emitFill(QPainterPath path, const QColor &c) {
        // A path wholly inside the clip is written untouched; intersecting it would rebuild its
        // outline for nothing.
        if (m_clipOn && !clipHolds(path.boundingRect())) {
            path = path.intersected(m_clip);
            if (path.isEmpty())
                return;
        }
        m_body += "<path d=\"" + pathData(path) + "\" fill=\"" + colour(c) + "\"" + opacity("fill-opacity", c) +
                  (path.fillRule() == Qt::OddEvenFill ? " fill-rule=\"evenodd\"" : "") + "/>\n";
    }

    QByteArray m_body;
    QTransform m_transform;
    QPen m_pen;
    QBrush m_brush;
    QPainterPath m_clip;                // in device units
    std::optional<QRectF> m_clipRect;   // the clip when it is one rectangle
    bool m_clipOn = false;
};

SvgWriter::SvgWriter(int side, const QString &sizeText, int dotsPerInch, const QString &title)
    : m_side(side), m_sizeText(sizeText), m_dotsPerInch(dotsPerInch), m_title(title),
      m_engine(std::make_unique<SvgPaintEngine>()) {}

// Defined after SvgPaintEngine, since destroying m_engine needs the complete class.
SvgWriter::~SvgWriter() = default;

QPaintEngine *SvgWriter::paintEngine() const { return m_engine.get(); }

int SvgWriter::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth:
    case PdmHeight: return m_side;
    case PdmWidthMM:
    // Whole millimetres are all this metric can carry: 1839 units at 2540 per inch report 18. The
    // document's stated size comes from m_sizeText instead.
    case PdmHeightMM: return int(std::lround(m_side * 25.4 / m_dotsPerInch));
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return m_dotsPerInch;
    // The largest int stands in for the number of 32-bit colours, which does not fit.
    case PdmNumColors: return 0x7fffffff;
    case PdmDepth: return 32;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
    }
    return 0;
}

QByteArray SvgWriter::document() const {
    const QByteArray side = QByteArray::number(m_side);
    const QByteArray size = escaped(m_sizeText);
    // The size text covers the view box's side, which sets the unit: 18.39mm over 1839 units makes
    // each a hundredth of a millimetre.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + size + "\" height=\"" + size +
           "\" viewBox=\"0 0 " + side + ' ' + side + "\">\n<title>" + escaped(m_title) + "</title>\n" +
           m_engine->body() + "</svg>\n";
}

} // namespace exporting
