#include "fixedsize.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <algorithm>

namespace {
constexpr Qt::WindowStates kLarge = Qt::WindowMaximized | Qt::WindowFullScreen;
}

FixedSizeKeeper::FixedSizeKeeper(QWidget *window, QSize outer, QSize layoutClient)
    : QObject(window), m_window(window), m_outer(outer), m_layoutClient(layoutClient) {
    m_snapBack.setSingleShot(true);
    m_snapBack.setInterval(250);
    connect(&m_snapBack, &QTimer::timeout, this, [this] {
        m_restoring = false;
        keep();
    });
}

void FixedSizeKeeper::fix() {
    m_fixed = true;
    keep();
}

void FixedSizeKeeper::keep() {
    if (m_restoring || (m_window->windowState() & (kLarge | Qt::WindowMinimized)))
        return;
    // The frame is known only once the window manager has framed the window.
    const QSize frame = m_window->frameGeometry().size() - m_window->size();
    QSize client = (m_fixed ? m_outer - frame : m_layoutClient) + m_growth;
    const QScreen *screen = m_window->screen();
    if (!m_growth.isNull() && screen) {
        const QRect free = screen->availableGeometry();
        client = client.boundedTo(free.size() - frame);
        // Grown, the window stays whole on the screen.
        QPoint at = m_window->pos();
        at.setX(std::max(free.left(), std::min(at.x(), free.right() + 1 - (client.width() + frame.width()))));
        at.setY(std::max(free.top(), std::min(at.y(), free.bottom() + 1 - (client.height() + frame.height()))));
        if (at != m_window->pos()) {
            if (!m_movedFrom)
                m_movedFrom = m_window->pos();
            m_window->move(at);
        }
    } else if (m_growth.isNull() && m_movedFrom) {
        // Back to the fixed size, back where the user had it.
        m_window->move(*m_movedFrom);
        m_movedFrom.reset();
    }
    if (m_window->minimumSize() != client)
        m_window->setMinimumSize(client);
    if (m_window->size() != client)
        m_window->resize(client);
}

void FixedSizeKeeper::setGrowth(QSize growth) {
    growth = growth.expandedTo(QSize(0, 0));
    if (growth == m_growth)
        return;
    m_growth = growth;
    keep();
}

void FixedSizeKeeper::windowEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::Resize:
        // A border dragged by the user: the window follows the drag, painted,
        // and snaps back once the drag is over (no half-painted frame).
        if (m_fixed && !(m_window->windowState() & (kLarge | Qt::WindowMinimized)) && m_window->isVisible())
            m_snapBack.start();
        else
            keep();
        break;
    case QEvent::Move:
    case QEvent::Show:
        keep();
        break;
    case QEvent::WindowStateChange:
        // Leaving the maximised state, the window manager restores the place
        // and size itself; a resize of ours in between would fight it.
        if ((static_cast<QWindowStateChangeEvent *>(event)->oldState() & kLarge) && !(m_window->windowState() & kLarge)) {
            m_restoring = true;
            m_snapBack.start();
        } else {
            keep();
        }
        break;
    default:
        break;
    }
}
