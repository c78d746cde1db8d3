#include "sealview.h"

#include "seal/sealdocument.h"
#include "seal/sealrenderer.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QtMath>

// The picture pixel under the pointer (a fractional position belongs to the pixel it lies in).
QPoint SealView::pixelAt(const QMouseEvent *event) const {
    return {qFloor(event->position().x() / m_zoom), qFloor(event->position().y() / m_zoom)};
}

SealView::SealView(seal::SealDocument &document, QWidget *parent) : QWidget(parent), m_document(document) {
    setFixedSize(document.picture().size());
    setCursor(Qt::CrossCursor);
    setMouseTracking(true); // moves without a button show the position too
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&document, &seal::SealDocument::changed, this, [this](const QRect &area) {
        if (area == m_document.picture().rect()) {
            m_sharp = QImage();
            update();
            return;
        }
        // Picture pixels to the view's, with a pixel more for smoothing.
        const QRectF scaled(QPointF(area.topLeft()) * m_zoom, QSizeF(area.size()) * m_zoom);
        update(scaled.toAlignedRect().adjusted(-1, -1, 1, 1));
    });
}

bool SealView::isDrawing() const { return m_document.strokeInProgress(); }

QSize SealView::sizeHint() const { return (QSizeF(m_document.picture().size()) * m_zoom).toSize(); }

void SealView::setZoom(double zoom) {
    if (zoom == m_zoom || zoom <= 0)
        return;
    m_zoom = zoom;
    setFixedSize(sizeHint());
    update();
}

void SealView::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    // The pixels painted into (the window's backing store, or an image the
    // view is rendered into), not the widget's own idea of its screen.
    const QPaintDevice *target = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    const qreal ratio = target ? target->devicePixelRatioF() : devicePixelRatioF();
    if (m_zoom == 1 && ratio != 1) {
        // A scaled screen: the seal from its steps at the screen's pixels. A
        // stroke being drawn shows smoothed until it ends (its steps are
        // drawn again only then).
        if (m_document.strokeInProgress()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(rect(), m_document.picture());
            return;
        }
        if (m_sharp.isNull() || m_sharp.devicePixelRatio() != ratio) {
            m_sharp = seal::renderSealImage(m_document.steps(), ratio, seal::Background::White, 1);
            m_sharp.setDevicePixelRatio(ratio);
        }
        painter.drawImage(QPointF(0, 0), m_sharp);
        return;
    }
    if (m_zoom == 1) {
        painter.drawImage(event->rect().topLeft(), m_document.picture(), event->rect());
        return;
    }
    // Larger, whole picture pixels as squares: what is seen is the seal's own
    // pixels. Smaller (a seal at its real size), smoothed, so no line drops out.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_zoom < 1);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(m_document.picture().size()) * m_zoom), m_document.picture());
}

// Qt grabs the pointer for every button until the last one is released, so a
// stroke that is released outside the view still ends. A second button
// pressed during a stroke changes nothing; either release ends it.
void SealView::mousePressEvent(QMouseEvent *event) {
    if (!m_document.strokeInProgress())
        m_document.beginStroke(pixelAt(event));
}

// The second press of a double click is a press like any other.
void SealView::mouseDoubleClickEvent(QMouseEvent *event) { mousePressEvent(event); }

void SealView::mouseMoveEvent(QMouseEvent *event) {
    const QPoint at = pixelAt(event);
    emit pointerMoved(at);
    if (!m_document.strokeInProgress())
        return;
    // A stroke whose release never arrived (the grab was taken away) ends
    // here: nothing is drawn without a button held.
    if (event->buttons() == Qt::NoButton)
        m_document.endStroke(at);
    else
        m_document.extendStroke(at);
}

void SealView::mouseReleaseEvent(QMouseEvent *event) { m_document.endStroke(pixelAt(event)); }
