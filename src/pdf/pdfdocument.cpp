/*
 * Converts between seen millimetres and a page's own units; the two directions are exact inverses,
 * so their rotation cases must change together.
 */
#include "pdfdocument.h"

namespace pdfstamp {

namespace {
constexpr double kMmPerPoint = 25.4 / 72;
} // namespace

QPointF PageFrame::toPageSpace(QPointF mm) const {
    // With userUnit 2, 25.4 mm becomes 36 units, not 72.
    const QPointF d = mm / (userUnit * kMmPerPoint);
    // With y up, top() is the box's lowest y and bottom() its highest.
    const QRectF &b = visibleBox;
    switch (rotation) {
    case 90: return {b.left() + d.y(), b.top() + d.x()};
    case 180: return {b.right() - d.x(), b.top() + d.y()};
    case 270: return {b.right() - d.y(), b.bottom() - d.x()};
    default: return {b.left() + d.x(), b.bottom() - d.y()};
    }
}

QPointF PageFrame::toSeenMm(QPointF point) const {
    const QRectF &b = visibleBox;
    QPointF d;
    switch (rotation) {
    case 90: d = {point.y() - b.top(), point.x() - b.left()}; break;
    case 180: d = {b.right() - point.x(), point.y() - b.top()}; break;
    case 270: d = {b.bottom() - point.y(), b.right() - point.x()}; break;
    default: d = {point.x() - b.left(), b.bottom() - point.y()}; break;
    }
    return d * (userUnit * kMmPerPoint);
}

QRectF PageFrame::toSeenMm(const QRectF &rect) const {
    // The y flip or a turn swaps corners, giving negative sizes until normalized.
    return QRectF(toSeenMm(rect.topLeft()), toSeenMm(rect.bottomRight())).normalized();
}

} // namespace pdfstamp
