#include "sealview.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

namespace {
// The pixel under the pointer (a fractional position belongs to the pixel it lies in).
QPoint pixelAt(const QMouseEvent *event) {
    return {qFloor(event->position().x()), qFloor(event->position().y())};
}
} // namespace

SealView::SealView(const QImage &picture, QWidget *parent) : QWidget(parent), m_picture(picture) {
    setFixedSize(picture.size());
    setCursor(Qt::CrossCursor);
    setMouseTracking(true); // moves without a button show the position too
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SealView::setHandlers(ButtonHandler down, MoveHandler move, ButtonHandler up) {
    m_down = std::move(down);
    m_move = std::move(move);
    m_up = std::move(up);
}

void SealView::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.drawImage(event->rect().topLeft(), m_picture, event->rect());
}

// Qt grabs the pointer for every button until the last one is released, so a
// stroke that is released outside the view still ends.
void SealView::mousePressEvent(QMouseEvent *event) {
    if (m_down) {
        const QPoint p = pixelAt(event);
        m_down(event->button(), p.x(), p.y());
    }
}

// The second press of a double click is a press like any other.
void SealView::mouseDoubleClickEvent(QMouseEvent *event) { mousePressEvent(event); }

void SealView::mouseMoveEvent(QMouseEvent *event) {
    if (m_move) {
        const QPoint p = pixelAt(event);
        m_move(event->buttons(), p.x(), p.y());
    }
}

void SealView::mouseReleaseEvent(QMouseEvent *event) {
    if (m_up) {
        const QPoint p = pixelAt(event);
        m_up(event->button(), p.x(), p.y());
    }
}
