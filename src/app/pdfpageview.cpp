#include "pdfpageview.h"

#include "export/formats.h"
#include "seal/sealrenderer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWheelEvent>

#include <cmath>

PdfPageView::PdfPageView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pdfPageView"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PdfPageView::setPages(std::vector<QSizeF> sizesMm) {
    m_pages = std::move(sizesMm);
    m_images.clear();
    layoutPages();
}

void PdfPageView::setLooks(std::vector<SealLook> looks, int current) {
    m_looks = std::move(looks);
    if (m_looks.empty())
        m_looks.push_back({});
    m_current = std::clamp(current, 0, int(m_looks.size()) - 1);
    m_lookImages.clear();
    update();
}

void PdfPageView::setSeal(const seal::SealSteps &steps, const exporting::OutputSize &size) {
    setLooks({SealLook{steps, size, {}, size.diameterMm, true}}, 0);
}

const SealLook &PdfPageView::lookOf(const pdfstamp::Placement &placement) const {
    return m_looks.at(size_t(std::clamp(placement.seal, 0, int(m_looks.size()) - 1)));
}

void PdfPageView::setPlacements(const std::vector<pdfstamp::Placement> &placements) {
    m_placements = placements;
    if (m_selected >= int(m_placements.size()))
        m_selected = -1;
    update();
}

void PdfPageView::setSelected(int index) {
    const int selected = index >= 0 && index < int(m_placements.size()) ? index : -1;
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
    emit selectionChanged(m_selected);
}

void PdfPageView::setZoom(double pixelsPerMm) {
    m_zoom = std::clamp(pixelsPerMm, kMinZoom, kMaxZoom);
    m_hover.reset();
    layoutPages();
}

void PdfPageView::layoutPages() {
    m_tops.clear();
    int y = kGap, width = 0;
    for (const QSizeF &page : m_pages) {
        m_tops.push_back(y);
        y += int(std::lround(page.height() * m_zoom)) + kGap;
        width = std::max(width, int(std::lround(page.width() * m_zoom)));
    }
    m_width = width + 2 * kGap;
    setFixedSize(m_width, y);
    update();
}

QSize PdfPageView::sizeHint() const { return size(); }

QRect PdfPageView::pageRect(int page) const {
    const QSizeF &mm = m_pages.at(size_t(page));
    const int w = int(std::lround(mm.width() * m_zoom)), h = int(std::lround(mm.height() * m_zoom));
    return QRect((m_width - w) / 2, m_tops.at(size_t(page)), w, h);
}

QPoint PdfPageView::pointOf(const pdfstamp::Placement &placement) const {
    const QRect page = pageRect(placement.page);
    return page.topLeft() + (placement.centreMm * m_zoom).toPoint();
}

int PdfPageView::pageAt(int y) const {
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return after == m_tops.begin() ? 0 : int(after - m_tops.begin()) - 1;
}

std::vector<int> PdfPageView::pagesIn(const QRect &area) const {
    std::vector<int> pages;
    if (m_pages.empty())
        return pages;
    for (int page = pageAt(area.top()); page < pageCount() && m_tops[size_t(page)] <= area.bottom(); ++page)
        if (pageRect(page).intersects(area))
            pages.push_back(page);
    return pages;
}

pdfstamp::Placement PdfPageView::clamped(pdfstamp::Placement p) const {
    const QSizeF size = m_pages.at(size_t(p.page));
    const double r = lookOf(p).sideMm / 2;
    p.centreMm.setX(std::clamp(p.centreMm.x(), r, std::max(r, size.width() - r)));
    p.centreMm.setY(std::clamp(p.centreMm.y(), r, std::max(r, size.height() - r)));
    return p;
}

std::optional<pdfstamp::Placement> PdfPageView::placementAt(QPoint point, bool free) const {
    if (m_pages.empty())
        return std::nullopt;
    const int page = pageAt(point.y());
    const QRect rect = pageRect(page);
    const QSizeF size = m_pages[size_t(page)];
    const double side = m_looks[size_t(m_current)].sideMm;
    if (!rect.contains(point) || size.width() < side || size.height() < side)
        return std::nullopt;
    const QPointF mm = QPointF(point - rect.topLeft()) / m_zoom;
    if (!free)
        if (const auto box = snapBoxAt(page, mm, side))
            return clamped({page, box->center(), m_current});
    return clamped({page, mm, m_current});
}

void PdfPageView::setSnapBoxes(std::map<int, std::vector<QRectF>> boxes) {
    m_snapBoxes = std::move(boxes);
    update();
}

namespace {

// A box a seal snaps into: it holds the seal, or nearly (approval boxes are
// often a little smaller than a seal), and is no larger than a few seals,
// unlike a page's frame or a wide table row.
bool fitsSeal(const QSizeF &box, double side) {
    return box.width() >= side * 0.8 && box.height() >= side * 0.8 && box.width() <= side * 3.5 &&
           box.height() <= side * 3.5;
}

// The cell of drawn lines around a point of a rendered page: from the point
// each way to the first dark pixel that belongs to a line across that way
// (longer than any character's stroke), all four within `reach` pixels.
std::optional<QRect> drawnCellAt(const QImage &image, QPoint at, int reach, int lineLength) {
    if (!image.rect().contains(at))
        return std::nullopt;
    const auto dark = [&](int x, int y) { return image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 140; };
    // How far a line runs through (x, y) along (dx, dy), both ways, a pixel's wobble allowed.
    const auto run = [&](int x, int y, int dx, int dy) {
        int n = 0;
        for (const int sign : {1, -1})
            for (int step = 1; step <= lineLength; ++step) {
                const int px = x + sign * step * dx, py = y + sign * step * dy;
                if (!dark(px, py) && !dark(px + dy, py + dx) && !dark(px - dy, py - dx))
                    break;
                ++n;
            }
        return n;
    };
    int ends[4] = {};
    const QPoint ways[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (int w = 0; w < 4; ++w) {
        const QPoint way = ways[w];
        int step = 1;
        for (; step <= reach; ++step) {
            const QPoint p = at + way * step;
            // A line across the way: vertical for left and right, horizontal for up and down.
            if (dark(p.x(), p.y()) && run(p.x(), p.y(), way.y() != 0, way.x() != 0) >= lineLength)
                break;
        }
        if (step > reach)
            return std::nullopt;
        ends[w] = step;
    }
    return QRect(QPoint(at.x() - ends[0] + 1, at.y() - ends[2] + 1), QPoint(at.x() + ends[1] - 1, at.y() + ends[3] - 1));
}

} // namespace

std::optional<QRectF> PdfPageView::snapBoxAt(int page, QPointF mm, double sideMm) const {
    if (const auto boxes = m_snapBoxes.find(page); boxes != m_snapBoxes.end())
        for (const QRectF &box : boxes->second)
            if (box.contains(mm) && fitsSeal(box.size(), sideMm))
                return box;
    const auto picture = m_images.find(page);
    if (picture == m_images.end())
        return std::nullopt;
    const QImage &image = picture->second.second;
    const double dotsPerMm = image.width() / m_pages.at(size_t(page)).width();
    const auto cell = drawnCellAt(image, (mm * dotsPerMm).toPoint(), int(sideMm * 3.5 * dotsPerMm),
                                  std::max(4, int(sideMm * 0.4 * dotsPerMm)));
    if (!cell)
        return std::nullopt;
    const QRectF box(QPointF(cell->topLeft()) / dotsPerMm, QSizeF(cell->size()) / dotsPerMm);
    return fitsSeal(box.size(), sideMm) ? std::optional(box) : std::nullopt;
}

int PdfPageView::hitSeal(QPoint point) const {
    for (int i = int(m_placements.size()) - 1; i >= 0; --i) { // the topmost first
        const QPointF d = QPointF(point - pointOf(m_placements[size_t(i)]));
        if (std::hypot(d.x(), d.y()) <= lookOf(m_placements[size_t(i)]).sideMm / 2 * m_zoom)
            return i;
    }
    return -1;
}

// A look's picture at the zoom shown: a seal drawn anew for it, a stamp's
// picture scaled; null for a look the page itself shows.
const QImage &PdfPageView::imageOf(int index) const {
    auto &[zoom, image] = m_lookImages[index];
    if (zoom != m_zoom) {
        const SealLook &look = m_looks.at(size_t(index));
        const int side = int(std::lround(look.sideMm * m_zoom));
        if (!look.picture.isNull())
            image = look.picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        else if (!look.steps.empty() || look.movable)
            image = seal::renderSealImage(look.steps, look.size.scaleAt(m_zoom * 25.4), seal::Background::Transparent);
        else
            image = QImage();
        zoom = m_zoom;
    }
    return image;
}

void PdfPageView::setPageImage(int page, double pixelsPerMm, const QImage &image) {
    if (page < 0 || page >= pageCount() || image.isNull())
        return;
    m_images[page] = {pixelsPerMm, image};
    // Past a budget, the pages farthest from this one give their memory back
    // (they are rendered again when scrolled to).
    constexpr qsizetype kBudget = qsizetype(256) << 20;
    qsizetype bytes = 0;
    for (const auto &[number, picture] : m_images)
        bytes += picture.second.sizeInBytes();
    while (bytes > kBudget && m_images.size() > 1) {
        const auto first = m_images.begin(), last = std::prev(m_images.end());
        const auto farthest = page - first->first > last->first - page ? first : last;
        bytes -= farthest->second.second.sizeInBytes();
        m_images.erase(farthest);
    }
    update(pageRect(page));
}

double PdfPageView::pageImageZoom(int page) const {
    const auto it = m_images.find(page);
    return it == m_images.end() ? 0 : it->second.first;
}

void PdfPageView::forgetPageImages() {
    m_images.clear();
    update();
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
        painter.drawImage(pointOf(p) - QPoint(seal.width() / 2, seal.height() / 2), seal);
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
    if (m_snapped && (m_hover || m_dragTo)) {
        // The box the seal snapped into, drawn around it.
        const int page = m_hover ? m_hover->page : m_dragTo->page;
        const QRectF box(pageRect(page).topLeft() + m_snapped->topLeft() * m_zoom, m_snapped->size() * m_zoom);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.adjusted(1, 1, -1, -1));
    }
}

void PdfPageView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    const int hit = hitSeal(at);
    if (hit >= 0) {
        setSelected(hit);
        if (!lookOf(m_placements[size_t(hit)]).movable)
            return; // another program's: selected, never moved
        m_dragging = hit;
        const pdfstamp::Placement &p = m_placements[size_t(hit)];
        m_dragOffsetMm = p.centreMm - QPointF(at - pageRect(p.page).topLeft()) / m_zoom;
        m_dragTo.reset();
        return;
    }
    if (const auto placement = placementAt(at, event->modifiers() & Qt::ShiftModifier)) {
        m_hover.reset();
        m_snapped.reset();
        emit placeRequested(*placement);
    }
}

void PdfPageView::mouseMoveEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    const bool free = event->modifiers() & Qt::ShiftModifier; // Shift: no snapping
    if (m_dragging >= 0) {
        const pdfstamp::Placement &from = m_placements[size_t(m_dragging)];
        m_dragTo = clamped({from.page, QPointF(at - pageRect(from.page).topLeft()) / m_zoom + m_dragOffsetMm, from.seal});
        m_snapped = free ? std::nullopt : snapBoxAt(from.page, QPointF(at - pageRect(from.page).topLeft()) / m_zoom, lookOf(from).sideMm);
        if (m_snapped)
            m_dragTo = clamped({from.page, m_snapped->center(), from.seal});
        setCursor(Qt::ClosedHandCursor);
        update();
        return;
    }
    const int hit = hitSeal(at);
    m_hover = hit >= 0 ? std::nullopt : placementAt(at, free);
    m_snapped.reset();
    if (m_hover && !free)
        m_snapped = snapBoxAt(m_hover->page, QPointF(at - pageRect(m_hover->page).topLeft()) / m_zoom,
                              m_looks[size_t(m_current)].sideMm);
    const bool movable = hit >= 0 && lookOf(m_placements[size_t(hit)]).movable;
    setCursor(movable ? Qt::OpenHandCursor : hit >= 0 ? Qt::PointingHandCursor : m_hover ? Qt::CrossCursor : Qt::ArrowCursor);
    update();
}

void PdfPageView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || m_dragging < 0)
        return QWidget::mouseReleaseEvent(event);
    const int index = std::exchange(m_dragging, -1);
    const auto to = std::exchange(m_dragTo, std::nullopt);
    m_snapped.reset();
    setCursor(Qt::OpenHandCursor);
    if (to && !(*to == m_placements[size_t(index)]))
        emit moveRequested(index, *to);
    update();
}

void PdfPageView::keyPressEvent(QKeyEvent *event) {
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && m_selected >= 0 &&
        lookOf(m_placements[size_t(m_selected)]).movable) {
        emit deleteRequested(m_selected);
        return;
    }
    if (event->key() == Qt::Key_Escape && m_selected >= 0) {
        setSelected(-1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void PdfPageView::leaveEvent(QEvent *event) {
    m_hover.reset();
    m_snapped.reset();
    update();
    QWidget::leaveEvent(event);
}

void PdfPageView::wheelEvent(QWheelEvent *event) {
    if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0)
        return QWidget::wheelEvent(event);
    emit zoomRequested(event->angleDelta().y() > 0 ? 1.25 : 0.8, event->position().toPoint());
}
