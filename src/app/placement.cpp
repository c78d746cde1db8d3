/*
 * Decides whether a stored window position can still be used, by the part of its title bar that
 * shows, and otherwise moves the window into the nearest screen area.
 */
#include "placement.h"

#include <algorithm>
#include <limits>

namespace {
// A title bar's height on common desktops, and how much of it must show to
// be taken with the mouse.
constexpr int kTitleBarHeight = 24;
constexpr int kGripWidth = 48;

// Squared gap between two rectangles, 0 when they overlap. The 64-bit differences keep far-off
// coordinates from overflowing int.
qint64 distance(const QRect &a, const QRect &b) {
    const qint64 dx = std::max<qint64>({0, qint64(b.left()) - a.right(), qint64(a.left()) - b.right()});
    const qint64 dy = std::max<qint64>({0, qint64(b.top()) - a.bottom(), qint64(a.top()) - b.bottom()});
    return dx * dx + dy * dy;
}

// A window larger than the area starts at its low edge. Otherwise, 900 with size 300 in 0 to 1000
// becomes 700.
int clampInto(int v, int low, int length, int size) { return size >= length ? low : std::clamp(v, low, low + length - size); }
} // namespace

QPoint reachablePosition(QPoint stored, QSize outer, const QList<QRect> &available) {
    if (available.isEmpty())
        return stored;
    const QRect titleBar(stored, QSize(outer.width(), kTitleBarHeight));
    for (const QRect &area : available) {
        const QRect seen = titleBar & area;
        if (seen.width() >= std::min(kGripWidth, outer.width()) && seen.height() >= kTitleBarHeight / 2)
            return stored;
    }
    const QRect window(stored, outer);
    const QRect *nearest = &available.front();
    qint64 best = std::numeric_limits<qint64>::max();
    for (const QRect &area : available) {
        // On a tie the earlier area wins.
        if (const qint64 d = distance(window, area); d < best) {
            best = d;
            nearest = &area;
        }
    }
    return {clampInto(stored.x(), nearest->left(), nearest->width(), outer.width()),
            clampInto(stored.y(), nearest->top(), nearest->height(), outer.height())};
}
