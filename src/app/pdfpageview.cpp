/*
 * Lays PDF pages out in one centred column and turns widget pixels into millimetres on a page and
 * back, to place, snap and hit-test seals. Seal centres, snap boxes and the keys' cursor are held
 * in millimetres from a page's top left corner, so a zoom change only needs layoutPages to run
 * again; pageRect and pointOf derive pixels from its result. A point becomes a seal's place
 * through placementAt, placementOn, snapBoxAt and clamped. Setters that can alter the keys'
 * preview call followKeyCursor once the new state is stored.
 */
#include "pdfpageview.h"

#include "pdf/drawncells.h"

#include <QScrollArea>

#include <algorithm>
#include <cmath>

PdfPageView::PdfPageView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pdfPageView"));
    // Without tracking, move events come only while a button is held, and no seal would show under
    // a hovering pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt then leaves the background unerased, which holds because paintEvent first fills the whole
    // exposed area.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PdfPageView::setPages(std::vector<QSizeF> sizesMm) {
    m_pages = std::move(sizesMm);
    m_images.clear();
    // A cursor on a page that no longer exists is dropped before its page number is used as an
    // index below.
    if (m_keyCursor && m_keyCursor->page >= pageCount())
        m_keyCursor.reset();
    if (m_keyCursor) { // on the page as it is now
        const QSizeF page = m_pages[size_t(m_keyCursor->page)];
        m_keyCursor->mm = QPointF(std::clamp(m_keyCursor->mm.x(), 0.0, page.width()), std::clamp(m_keyCursor->mm.y(), 0.0, page.height()));
    }
    // Has to come before followKeyCursor: pageRect looks pages up in m_tops, which until here
    // still describes the old pages.
    layoutPages();
    if (!m_keyCursor)
        hideKeyCursor();
    followKeyCursor();
}

void PdfPageView::setLooks(std::vector<SealLook> looks, int current) {
    m_looks = std::move(looks);
    // One look is kept even for an empty list, so the clamps to size - 1 have a valid range and
    // m_current a valid index.
    if (m_looks.empty())
        m_looks.push_back({});
    m_current = std::clamp(current, 0, int(m_looks.size()) - 1);
    // The cached pictures go by look index, and an index may now mean another look.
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
    // The selection is an index, not a seal: it stays as long as the new list is long enough to
    // hold it.
    if (m_selected >= int(m_placements.size()))
        m_selected = -1;
    followKeyCursor();
    update();
}

// An index outside the list clears the selection. An unchanged one returns early, so a slot that
// sets the same index again causes no further signal.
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

// Tops come out ascending, as the binary search in pageAt requires. At zoom 2 a page 297 mm high
// takes 594 pixels, and the next top lies kGap below that.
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

// The gap under a page counts as that page, and a point above the first gives 0. With tops 10 and
// 614, y 613 gives page 0 and 614 gives page 1. Callers rule out an empty document first, as 0
// would be returned there too.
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

// Keeps the whole seal on its page: 18 mm on a 210 mm width allows centres from 9 to 201. The
// inner max keeps the upper limit from falling below the lower, which std::clamp forbids, when the
// page is narrower than the seal.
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

// Boxes handed in win over cells found in the page's picture, and the first match in list order is
// taken. A box over 3.5 seal sides either way is passed over: 63 mm for an 18 mm seal.
std::optional<QRectF> PdfPageView::snapBoxAt(int page, QPointF mm, double sideMm) const {
    if (const auto boxes = m_snapBoxes.find(page); boxes != m_snapBoxes.end())
        for (const QRectF &box : boxes->second)
            if (box.contains(mm) && box.width() <= sideMm * 3.5 && box.height() <= sideMm * 3.5)
                return box;
    const auto picture = m_images.find(page);
    if (picture == m_images.end())
        return std::nullopt;
    const QImage &image = picture->second.second;
    // Taken from the picture itself, which may have been rendered at another zoom: 840 pixels
    // across 210 mm are 4 dots per mm.
    const double dotsPerMm = image.width() / m_pages.at(size_t(page)).width();
    return pdfstamp::drawnCellBox(image, dotsPerMm, mm, sideMm);
}

// The tolerance keeps rounding from marking a box of exactly the seal's size as too small.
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
        // A circle, not the square around it: at zoom 4 an 18 mm seal is hit within 36 pixels of
        // its centre.
        if (std::hypot(d.x(), d.y()) <= lookOf(m_placements[size_t(i)]).sideMm / 2 * m_zoom)
            return i;
    }
    return -1;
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
        // The map is ordered by page, so the farthest is at one end. With pages 2 to 9 held and 4
        // just set, 9 goes first. The page just set is never the one erased.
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

QRect PdfPageView::shownArea() const {
    for (const QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (const auto *area = qobject_cast<const QScrollArea *>(w))
            return QRect(mapFrom(area->viewport(), QPoint(0, 0)), area->viewport()->size()).intersected(rect());
    return rect();
}

void PdfPageView::keepInSight(QPoint point, int margin) {
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w)) {
            // A margin over half the viewport could not be kept on both sides of the point.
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
