#include "pdfpageview.h"

#include "export/formats.h"
#include "pdf/drawncells.h"
#include "seal/sealrenderer.h"

#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollArea>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// A seal that overhangs its box: the box and the ring in this, dashed.
const QColor kOverhangColour(255, 120, 0);

} // namespace

PdfPageView::PdfPageView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pdfPageView"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PdfPageView::setPages(std::vector<QSizeF> sizesMm) {
    m_pages = std::move(sizesMm);
    m_images.clear();
    if (m_keyCursor && m_keyCursor->page >= pageCount())
        m_keyCursor.reset();
    if (m_keyCursor) { // on the page as it is now
        const QSizeF page = m_pages[size_t(m_keyCursor->page)];
        m_keyCursor->mm = QPointF(std::clamp(m_keyCursor->mm.x(), 0.0, page.width()), std::clamp(m_keyCursor->mm.y(), 0.0, page.height()));
    }
    layoutPages();
    if (!m_keyCursor)
        hideKeyCursor();
    followKeyCursor();
}

void PdfPageView::setLooks(std::vector<SealLook> looks, int current) {
    m_looks = std::move(looks);
    if (m_looks.empty())
        m_looks.push_back({});
    m_current = std::clamp(current, 0, int(m_looks.size()) - 1);
    m_lookImages.clear();
    followKeyCursor();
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
    followKeyCursor();
    update();
}

void PdfPageView::setSelected(int index) {
    const int selected = index >= 0 && index < int(m_placements.size()) ? index : -1;
    if (selected == m_selected)
        return;
    m_selected = selected;
    followKeyCursor();
    update();
    emit selectionChanged(m_selected);
}

void PdfPageView::setZoom(double pixelsPerMm) {
    m_zoom = std::clamp(pixelsPerMm, kMinZoom, kMaxZoom);
    m_hover.reset();
    layoutPages();
    followKeyCursor();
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
    if (!rect.contains(point))
        return std::nullopt;
    return placementOn(page, QPointF(point - rect.topLeft()) / m_zoom, free);
}

std::optional<pdfstamp::Placement> PdfPageView::placementOn(int page, QPointF mm, bool free) const {
    const QSizeF size = m_pages.at(size_t(page));
    const double side = m_looks[size_t(m_current)].sideMm;
    if (size.width() < side || size.height() < side)
        return std::nullopt;
    if (!free)
        if (const auto box = snapBoxAt(page, mm, side))
            return clamped({page, box->center(), m_current});
    return clamped({page, mm, m_current});
}

void PdfPageView::setSnapBoxes(std::map<int, std::vector<QRectF>> boxes) {
    m_snapBoxes = std::move(boxes);
    followKeyCursor();
    update();
}

std::optional<QRectF> PdfPageView::snapBoxAt(int page, QPointF mm, double sideMm) const {
    if (const auto boxes = m_snapBoxes.find(page); boxes != m_snapBoxes.end())
        for (const QRectF &box : boxes->second)
            if (box.contains(mm) && box.width() <= sideMm * 3.5 && box.height() <= sideMm * 3.5)
                return box;
    const auto picture = m_images.find(page);
    if (picture == m_images.end())
        return std::nullopt;
    const QImage &image = picture->second.second;
    const double dotsPerMm = image.width() / m_pages.at(size_t(page)).width();
    return pdfstamp::drawnCellBox(image, dotsPerMm, mm, sideMm);
}

bool PdfPageView::tooSmallFor(const QRectF &box, double sideMm) {
    return box.width() < sideMm - 1e-6 || box.height() < sideMm - 1e-6;
}

// The seal being dragged, else the one a click or Enter places.
double PdfPageView::placingSide() const {
    if (m_dragging >= 0 && m_dragTo)
        return lookOf(*m_dragTo).sideMm;
    return m_looks[size_t(m_current)].sideMm;
}

bool PdfPageView::snapBoxTooSmall() const { return m_snapped && tooSmallFor(*m_snapped, placingSide()); }

int PdfPageView::hitSeal(QPoint point) const {
    for (int i = int(m_placements.size()) - 1; i >= 0; --i) { // the topmost first
        const QPointF d = QPointF(point - pointOf(m_placements[size_t(i)]));
        if (std::hypot(d.x(), d.y()) <= lookOf(m_placements[size_t(i)]).sideMm / 2 * m_zoom)
            return i;
    }
    return -1;
}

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

void PdfPageView::setPageImage(int page, double pixelsPerMm, const QImage &image) {
    if (page < 0 || page >= pageCount() || image.isNull())
        return;
    m_images[page] = {pixelsPerMm, image};
    if (m_keyCursorShown && m_keyCursor && m_keyCursor->page == page)
        followKeyCursor(); // its drawn cells can be found now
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
    const bool free = event->modifiers() & Qt::ShiftModifier;
    if (const auto placement = placementAt(at, free)) {
        // The box it goes into stays known while the window decides.
        const QPointF mm = QPointF(at - pageRect(placement->page).topLeft()) / m_zoom;
        m_snapped = free ? std::nullopt : snapBoxAt(placement->page, mm, m_looks[size_t(m_current)].sideMm);
        emit placeRequested(*placement);
        m_hover.reset();
        m_snapped.reset();
        update();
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
    if (event->globalPosition() != m_lastPointer) { // the pointer moved: it leads, the keys go on from it
        m_lastPointer = event->globalPosition();
        m_keyCursorShown = false;
        const int page = m_pages.empty() ? -1 : pageAt(at.y());
        if (page >= 0 && pageRect(page).contains(at))
            m_keyCursor = KeyCursor{page, QPointF(at - pageRect(page).topLeft()) / m_zoom};
    } else if (m_keyCursorShown) {
        return; // the page moved under a still pointer: the keys' cursor stays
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
    setCursor(Qt::OpenHandCursor);
    if (to && !(*to == m_placements[size_t(index)]))
        emit moveRequested(index, *to);
    m_snapped.reset();
    update();
}

void PdfPageView::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    const Qt::KeyboardModifiers keys = event->modifiers() & ~Qt::KeypadModifier;
    if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && m_selected >= 0 &&
        lookOf(m_placements[size_t(m_selected)]).movable) {
        emit deleteRequested(m_selected);
        return;
    }
    if (key == Qt::Key_Escape && m_selected >= 0) {
        setSelected(-1);
        return;
    }
    if (key == Qt::Key_Escape && m_keyCursorShown) {
        hideKeyCursor();
        return;
    }
    QPointF way;
    switch (key) {
    case Qt::Key_Left: way = {-1, 0}; break;
    case Qt::Key_Right: way = {1, 0}; break;
    case Qt::Key_Up: way = {0, -1}; break;
    case Qt::Key_Down: way = {0, 1}; break;
    default: break;
    }
    if (!way.isNull() && !(keys & ~(Qt::ShiftModifier | Qt::ControlModifier)) && !m_pages.empty()) {
        const double step = keys & Qt::ShiftModifier ? 10 : 1; // mm
        if (m_selected >= 0)
            nudgeSelected(way * step);
        else if (!m_keyCursorShown)
            showKeyCursor(); // the first press shows where the cursor is
        else if (keys & Qt::ControlModifier)
            moveKeyCursorToField(way.x() + way.y() > 0 ? 1 : -1);
        else
            moveKeyCursor(way * step);
        return;
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    if (enter && !(keys & ~Qt::ShiftModifier) && !m_pages.empty()) {
        if (m_selected >= 0)
            return; // a seal is there already: the keys move or delete it
        if (!m_keyCursorShown)
            showKeyCursor();
        else
            placeAtKeyCursor(keys & Qt::ShiftModifier);
        return;
    }
    QWidget::keyPressEvent(event);
}

void PdfPageView::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    switch (event->reason()) {
    case Qt::MouseFocusReason:       // the pointer places
    case Qt::ActiveWindowFocusReason: // back as it was
    case Qt::PopupFocusReason:
        break;
    default: // Tab, a shortcut: the keys place from here
        showKeyCursor();
        break;
    }
}

void PdfPageView::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    // A question or a menu over the window leaves the cursor; another control takes it away.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        hideKeyCursor();
}

void PdfPageView::leaveEvent(QEvent *event) {
    if (!m_keyCursorShown) {
        m_hover.reset();
        m_snapped.reset();
        update();
    }
    QWidget::leaveEvent(event);
}

// ---- The keyboard's cursor ----

QRect PdfPageView::shownArea() const {
    for (const QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (const auto *area = qobject_cast<const QScrollArea *>(w))
            return QRect(mapFrom(area->viewport(), QPoint(0, 0)), area->viewport()->size()).intersected(rect());
    return rect();
}

void PdfPageView::keepInSight(QPoint point, int margin) {
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w)) {
            const QSize room = area->viewport()->size() / 2;
            const QPoint at = area->widget() == this ? point : mapTo(area->widget(), point);
            area->ensureVisible(at.x(), at.y(), std::min(margin, room.width()), std::min(margin, room.height()));
            return;
        }
}

QVariant PdfPageView::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query != Qt::ImCursorRectangle)
        return QWidget::inputMethodQuery(query);
    // Without this the scroll area brings the middle of all the pages into view on Tab.
    if (!m_keyCursorShown || !m_keyCursor)
        return shownArea();
    const QPoint at = m_hover ? pointOf(*m_hover) : pageRect(m_keyCursor->page).topLeft() + (m_keyCursor->mm * m_zoom).toPoint();
    const int r = int(std::ceil(placingSide() / 2 * m_zoom));
    return QRect(at - QPoint(r, r), QSize(2 * r, 2 * r)).intersected(rect());
}

// Where it last was when that is in view, else the middle of the page in
// view (of the part of it that shows).
void PdfPageView::showKeyCursor() {
    if (m_pages.empty())
        return;
    const QRect shown = shownArea();
    const bool inSight = m_keyCursor && shown.contains(pageRect(m_keyCursor->page).topLeft() + (m_keyCursor->mm * m_zoom).toPoint());
    if (!inSight) {
        const int page = pageAt(shown.center().y());
        const QRect rect = pageRect(page), part = rect.intersected(shown);
        m_keyCursor = KeyCursor{page, QPointF((part.isEmpty() ? rect : part).center() - rect.topLeft()) / m_zoom};
    }
    m_keyCursorShown = true;
    followKeyCursor();
}

void PdfPageView::hideKeyCursor() {
    if (!m_keyCursorShown)
        return;
    m_keyCursorShown = false;
    m_hover.reset();
    m_snapped.reset();
    update();
}

// The seal the cursor shows, as under the pointer at that point: in the box
// it snaps into, none over a placed seal or while one is selected.
void PdfPageView::followKeyCursor() {
    if (!m_keyCursorShown || !m_keyCursor || m_dragging >= 0)
        return;
    const KeyCursor &at = *m_keyCursor;
    const QPoint point = pageRect(at.page).topLeft() + (at.mm * m_zoom).toPoint();
    m_hover = m_selected >= 0 || hitSeal(point) >= 0 ? std::nullopt : placementOn(at.page, at.mm, false);
    m_snapped = m_hover ? snapBoxAt(at.page, at.mm, m_looks[size_t(m_current)].sideMm) : std::nullopt;
    update();
}

void PdfPageView::moveKeyCursor(QPointF byMm) {
    KeyCursor at = *m_keyCursor;
    at.mm += byMm;
    // Past a page's foot onto the next page's head, and back.
    while (at.mm.y() > m_pages[size_t(at.page)].height() && at.page + 1 < pageCount())
        at.mm.ry() -= m_pages[size_t(at.page++)].height();
    while (at.mm.y() < 0 && at.page > 0)
        at.mm.ry() += m_pages[size_t(--at.page)].height();
    const QSizeF page = m_pages[size_t(at.page)];
    at.mm = QPointF(std::clamp(at.mm.x(), 0.0, page.width()), std::clamp(at.mm.y(), 0.0, page.height()));
    m_keyCursor = at;
    followKeyCursor();
    const QPoint point = pageRect(at.page).topLeft() + (at.mm * m_zoom).toPoint();
    keepInSight(m_hover ? pointOf(*m_hover) : point, int(std::ceil(placingSide() / 2 * m_zoom)) + kGap);
}

// The form fields a seal snaps into, in reading order: page by page, row by
// row (a field whose middle lies within the height of a row's first field is
// in that row), left to right. The cursor goes to the middle of the next or the
// previous one, round from the last to the first.
void PdfPageView::moveKeyCursorToField(int direction) {
    const double side = m_looks[size_t(m_current)].sideMm;
    std::vector<KeyCursor> fields;
    for (const auto &[page, boxes] : m_snapBoxes) {
        if (page >= pageCount())
            continue;
        std::vector<QRectF> snapping;
        for (const QRectF &box : boxes)
            if (snapBoxAt(page, box.center(), side) == box)
                snapping.push_back(box);
        std::sort(snapping.begin(), snapping.end(), [](const QRectF &a, const QRectF &b) { return a.top() < b.top(); });
        std::vector<std::vector<QRectF>> rows;
        for (const QRectF &box : snapping) {
            if (rows.empty() || box.center().y() > rows.back().front().bottom())
                rows.emplace_back();
            rows.back().push_back(box);
        }
        for (std::vector<QRectF> &row : rows) {
            std::sort(row.begin(), row.end(), [](const QRectF &a, const QRectF &b) { return a.left() < b.left(); });
            for (const QRectF &box : row)
                fields.push_back({page, box.center()});
        }
    }
    if (fields.empty())
        return;
    const KeyCursor now = *m_keyCursor;
    const auto isHere = [&](const KeyCursor &f) {
        return f.page == now.page && QLineF(f.mm, now.mm).length() < 0.01;
    };
    // From a point in no field: the fields after it are below it, or level and to its right.
    const auto after = [&](const KeyCursor &f) {
        return f.page != now.page ? f.page > now.page
                                  : f.mm.y() != now.mm.y() ? f.mm.y() > now.mm.y() : f.mm.x() > now.mm.x();
    };
    const int count = int(fields.size());
    int to = -1;
    if (const auto here = std::find_if(fields.begin(), fields.end(), isHere); here != fields.end()) {
        to = (int(here - fields.begin()) + direction + count) % count;
    } else if (direction > 0) {
        const auto next = std::find_if(fields.begin(), fields.end(), after);
        to = next == fields.end() ? 0 : int(next - fields.begin());
    } else {
        const auto previous = std::find_if(fields.rbegin(), fields.rend(), [&](const KeyCursor &f) { return !after(f); });
        to = previous == fields.rend() ? count - 1 : int(fields.rend() - previous) - 1;
    }
    m_keyCursor = fields[size_t(to)];
    followKeyCursor();
    keepInSight(m_hover ? pointOf(*m_hover) : pageRect(m_keyCursor->page).center(), int(std::ceil(side / 2 * m_zoom)) + kGap);
}

// As a click at the cursor's point: a seal there is selected, else the seal
// is placed (snapped unless `free`), through the same request as a click.
void PdfPageView::placeAtKeyCursor(bool free) {
    const KeyCursor at = *m_keyCursor;
    if (const int hit = hitSeal(pageRect(at.page).topLeft() + (at.mm * m_zoom).toPoint()); hit >= 0) {
        setSelected(hit);
        return;
    }
    const auto placement = placementOn(at.page, at.mm, free);
    if (!placement)
        return;
    m_snapped = free ? std::nullopt : snapBoxAt(at.page, at.mm, m_looks[size_t(m_current)].sideMm);
    emit placeRequested(*placement);
    followKeyCursor();
}

// The selected seal moved by the keys, through the same request as a drag;
// it stays on its page, unsnapped (a nudge inside a box would snap back).
void PdfPageView::nudgeSelected(QPointF byMm) {
    const pdfstamp::Placement &from = m_placements[size_t(m_selected)];
    if (!lookOf(from).movable)
        return;
    const pdfstamp::Placement to = clamped({from.page, from.centreMm + byMm, from.seal});
    if (to == from)
        return;
    emit moveRequested(m_selected, to);
    if (m_selected >= 0)
        keepInSight(pointOf(m_placements[size_t(m_selected)]), int(std::ceil(lookOf(to).sideMm / 2 * m_zoom)) + kGap);
}

void PdfPageView::wheelEvent(QWheelEvent *event) {
    if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0)
        return QWidget::wheelEvent(event);
    emit zoomRequested(event->angleDelta().y() > 0 ? 1.25 : 0.8, event->position().toPoint());
}
