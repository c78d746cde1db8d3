#include "pdfpageview.h"


#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// What the view does with the pointer, the wheel and the keys: placing,
// dragging and selecting seals, and the keyboard's placement cursor.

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
