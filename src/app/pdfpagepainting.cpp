#include "pdfpageview.h"

#include "seal/sealrenderer.h"

#include <QPainter>
#include <QPaintEvent>

#include <cmath>

// How the view draws: the pages, the seals on them, the one about to be
// placed and the box it snaps into.
namespace {

// A seal that overhangs its box: the box and the ring in this, dashed.
const QColor kOverhangColour(255, 120, 0);

} // namespace

// A look's picture at the zoom shown, in the screen's own pixels (a seal
// drawn at the view's pixels and stretched on a scaled screen is softer than
// the page under it): a seal drawn anew for it, a stamp's picture scaled;
// null for a look the page itself shows.
const QImage &PdfPageView::imageOf(int index) const {
    auto &[zoom, image] = m_lookImages[index];
    const double ratio = devicePixelRatioF();
    if (zoom != m_zoom || image.devicePixelRatio() != ratio) {
        const SealLook &look = m_looks.at(size_t(index));
        const double pixelsPerMm = m_zoom * ratio;
        const int side = int(std::lround(look.sideMm * pixelsPerMm));
        if (!look.picture.isNull())
            image = look.picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        else if (!look.steps.empty() || look.movable)
            image = seal::renderSealImage(look.steps, look.size.scaleAt(pixelsPerMm * 25.4), seal::Background::Transparent);
        else
            image = QImage();
        image.setDevicePixelRatio(ratio);
        zoom = m_zoom;
    }
    return image;
}

void PdfPageView::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Dark));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int page : pagesIn(event->rect())) {
        const QRect rect = pageRect(page);
        const auto image = m_images.find(page);
        if (image == m_images.end())
            painter.fillRect(rect, Qt::white);
        else
            painter.drawImage(rect, image->second.second);
        painter.setPen(palette().color(QPalette::Shadow));
        painter.drawRect(rect.adjusted(-1, -1, 0, 0));
    }
    auto drawSeal = [&](const pdfstamp::Placement &p, double opacity) {
        const QImage &seal = imageOf(std::clamp(p.seal, 0, int(m_looks.size()) - 1));
        if (seal.isNull())
            return;
        painter.setOpacity(opacity);
        // On whole pixels of the screen: between them the seal would be smoothed.
        const double ratio = seal.devicePixelRatio();
        const QPoint centre = (QPointF(pointOf(p)) * ratio).toPoint();
        painter.drawImage(QPointF(centre - QPoint(seal.width() / 2, seal.height() / 2)) / ratio, seal);
        painter.setOpacity(1);
    };
    for (int i = 0; i < int(m_placements.size()); ++i) {
        const bool moving = i == m_dragging && m_dragTo;
        drawSeal(moving ? *m_dragTo : m_placements[size_t(i)], moving ? 0.6 : 1);
        if (i == m_selected) {
            const int r = int(std::ceil(lookOf(m_placements[size_t(i)]).sideMm / 2 * m_zoom)) + 3;
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRect(pointOf(moving ? *m_dragTo : m_placements[size_t(i)]) - QPoint(r, r), QSize(2 * r, 2 * r)));
        }
    }
    if (m_hover && m_dragging < 0)
        drawSeal(*m_hover, 0.45);
    const std::optional<pdfstamp::Placement> placing = m_dragging >= 0 && m_dragTo ? m_dragTo : m_hover;
    if (m_snapped && placing) {
        // The box the seal snapped into, drawn around it; a box smaller than
        // the seal dashed in the warning colour, with the ring that overhangs it.
        const QRectF box(pageRect(placing->page).topLeft() + m_snapped->topLeft() * m_zoom, m_snapped->size() * m_zoom);
        painter.setBrush(Qt::NoBrush);
        if (snapBoxTooSmall()) {
            painter.setPen(QPen(kOverhangColour, 2, Qt::DashLine));
            painter.drawRect(box.adjusted(1, 1, -1, -1));
            const double r = placingSide() / 2 * m_zoom;
            painter.drawEllipse(QPointF(pointOf(*placing)), r, r);
        } else {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.drawRect(box.adjusted(1, 1, -1, -1));
        }
    }
    if (m_keyCursorShown && m_keyCursor && m_selected < 0 && m_dragging < 0) {
        // The point the keys move, as the pointer's cross would show it.
        const QPoint at = pageRect(m_keyCursor->page).topLeft() + (m_keyCursor->mm * m_zoom).toPoint();
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.drawLine(at - QPoint(6, 0), at + QPoint(6, 0));
        painter.drawLine(at - QPoint(0, 6), at + QPoint(0, 6));
    }
}
