#include "pdfstampwindow.h"

#include "pdfpageview.h"
#include "pdfrenderer.h"
#include "placement.h"
#include "signaturelist.h"

#include "platform/boxes.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>
#include <map>

// The pages in sight: which are drawn, at what zoom, and how the window
// and the lists beside the pages share the screen.

namespace {

// What the pages keep beside the lists, at the least: a page to place seals on.
constexpr int kPageRoom = 360;

// A tree's columns at their contents' widths, with its frame and room for its scroll bar.
int wantedWidth(const QTreeView *tree) {
    const QAbstractItemView *view = tree; // the tree's own measure, public as a view's
    int width = 0;
    for (int column = 0; column < tree->header()->count(); ++column)
        if (!tree->isColumnHidden(column))
            width += std::max({tree->header()->minimumSectionSize(), tree->header()->sectionSizeHint(column),
                               view->sizeHintForColumn(column)});
    return width + 2 * tree->frameWidth() + tree->verticalScrollBar()->sizeHint().width();
}

} // namespace

std::optional<QString> PdfStampWindow::loadPages() {
    if (const auto problem = m_renderer->load(m_document->path(), m_document->password(), m_document->rotations(),
                                              m_document->stampsDrawnByTheView()))
        return problem;
    m_view->forgetPageImages();
    requestVisiblePages();
    return std::nullopt;
}

bool PdfStampWindow::loadPagesSayingWhy() {
    const auto problem = loadPages();
    if (problem)
        platform::showErrorBox(QStringLiteral("PDF %1 を表示できません\n%2").arg(shownFileName(m_document->path()), *problem));
    return !problem;
}

int PdfStampWindow::currentPage() const {
    const int middle = m_scroll->verticalScrollBar()->value() + m_scroll->viewport()->height() / 3;
    return m_view->pageCount() ? m_view->pageAt(middle) : 0;
}

void PdfStampWindow::showPage(int page) {
    if (page < 0 || page >= m_view->pageCount())
        return;
    m_scroll->verticalScrollBar()->setValue(m_view->pageRect(page).top() - PdfPageView::kGap);
    requestVisiblePages();
}

// Ctrl+wheel: the point of the page under the pointer stays under it.
void PdfStampWindow::zoomAt(double factor, QPoint around) {
    const int page = m_view->pageAt(around.y());
    const QRect before = m_view->pageRect(page);
    if (page < 0 || before.isEmpty())
        return zoomBy(factor);
    const QPointF onPage = QPointF(around - before.topLeft()) / m_view->zoom(); // mm
    const QPoint inViewport = m_view->mapTo(m_scroll->viewport(), around); // the view may sit centred
    m_view->setZoom(m_view->zoom() * factor);
    const QPoint after = m_view->pageRect(page).topLeft() + (onPage * m_view->zoom()).toPoint();
    m_scroll->horizontalScrollBar()->setValue(after.x() - inViewport.x());
    m_scroll->verticalScrollBar()->setValue(after.y() - inViewport.y());
    requestVisiblePages();
}

void PdfStampWindow::zoomBy(double factor) {
    const int page = currentPage();
    const QRect before = m_view->pageRect(page);
    const double into = before.height() ? double(m_scroll->verticalScrollBar()->value() - before.top()) / before.height() : 0;
    m_view->setZoom(m_view->zoom() * factor);
    const QRect after = m_view->pageRect(page);
    m_scroll->verticalScrollBar()->setValue(after.top() + int(into * after.height()));
    requestVisiblePages();
}

void PdfStampWindow::fitWidth() {
    double widest = 0;
    for (int page = 0; page < m_view->pageCount(); ++page)
        widest = std::max(widest, m_view->pageRect(page).width() / m_view->zoom());
    const int room = m_scroll->viewport()->width() - 2 * PdfPageView::kGap - m_scroll->verticalScrollBar()->sizeHint().width();
    if (widest > 0 && room > 0)
        zoomBy(room / widest / m_view->zoom());
}

void PdfStampWindow::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) // restored by the window system, where it was
        return;
    const bool opening = !m_fitted;
    if (!m_fitted) {
        m_fitted = true;
        // Wide enough for the lists' columns beside a page, where the screen has the room.
        const int lists = std::max(wantedWidth(m_stampList), m_signatures->isHidden() ? 0 : wantedWidth(m_signatures->tree()));
        const int wanted = std::max(lists + kPageRoom, lists * 5 / 3);
        if (width() < wanted)
            resize(std::min(wanted, screen()->availableGeometry().width() * 9 / 10), height());
        keepOnScreen(true);
        fitLists();
        layout()->activate(); // the viewport's width is known from here
        fitWidth();
    } else {
        keepOnScreen(false);
    }
    // Again once the window system has framed the window: its frame is known then.
    QTimer::singleShot(0, this, [this, opening] { keepOnScreen(opening); });
}

void PdfStampWindow::keepOnScreen(bool opening) {
    const QScreen *on = screen();
    if (!on || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    const QRect area = on->availableGeometry();
    const QSize frame = frameGeometry().size() - size();
    const QSize room = (area.size() - frame).expandedTo(minimumSize());
    if (width() > room.width() || height() > room.height())
        resize(size().boundedTo(room));
    const QSize outer = size() + frame;
    QPoint at = pos();
    if (opening) {
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
    } else {
        QList<QRect> available;
        for (const QScreen *screen : QGuiApplication::screens())
            available.append(screen->availableGeometry());
        at = reachablePosition(at, outer, available);
    }
    if (at != pos())
        move(at);
}

void PdfStampWindow::fitLists() {
    auto *split = findChild<QSplitter *>(QStringLiteral("pdfSplitter"));
    if (!split || m_listsSized)
        return;
    // The lists as wide as their columns want, the pages the rest, and never less than a page's room.
    const int wanted = std::max(wantedWidth(m_stampList), m_signatures->isHidden() ? 0 : wantedWidth(m_signatures->tree()));
    const int room = split->width() - split->handleWidth();
    const int list = std::clamp(wanted, 0, std::max(room / 3, room - std::max(kPageRoom, room * 2 / 5)));
    const QSignalBlocker quiet(split);
    split->setSizes({room - list, list});
}

void PdfStampWindow::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    if (m_fitted)
        fitLists();
    requestVisiblePages();
}

void PdfStampWindow::requestVisiblePages() {
    if (!m_renderer || !m_view->pageCount())
        return;
    const int top = m_scroll->verticalScrollBar()->value();
    const int height = m_scroll->viewport()->height();
    // What shows, and half a screen more each way, rendered for this zoom.
    const QRect area(0, top - height / 2, m_view->width(), 2 * height);
    std::map<int, double> wanted;
    const double dpi = m_view->zoom() * 25.4 * devicePixelRatioF();
    for (int page : m_view->pagesIn(area))
        if (std::abs(m_view->pageImageZoom(page) - m_view->zoom()) > 1e-6)
            wanted[page] = dpi;
    m_renderer->want(wanted);
}
