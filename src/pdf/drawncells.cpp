/*
 * Finds the box of drawn lines around a point of a rendered page by walking out pixel by pixel,
 * and judges whether a seal fits it. drawnCellAt does the walk, anyDrawnCell wraps it in mm with
 * limits taken from the seal's side, and drawnCellBox adds the fit. A walk that meets no line in
 * one of the four directions gives no box.
 */
#include "drawncells.h"

#include <algorithm>

namespace pdfstamp {

// A seal of 10 mm takes boxes from 8 to 35 mm each way.
bool fitsSeal(const QSizeF &box, double side) {
    return box.width() >= side * 0.8 && box.height() >= side * 0.8 && box.width() <= side * 3.5 &&
           box.height() <= side * 3.5;
}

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
                // Swapping dx and dy gives the neighbours beside the line: above and below for a
                // horizontal run.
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
    // The lines themselves stay outside: from x 50 with steps 10 and 20 the cell spans 41 to 69.
    return QRect(QPoint(at.x() - ends[0] + 1, at.y() - ends[2] + 1), QPoint(at.x() + ends[1] - 1, at.y() + ends[3] - 1));
}

std::optional<QRectF> anyDrawnCell(const QImage &page, double dotsPerMm, QPointF mm, double sideMm) {
    // Each way may reach 3.5 sides, so a box wider than fitsSeal allows can still be found.
    const auto cell = drawnCellAt(page, (mm * dotsPerMm).toPoint(), int(sideMm * 3.5 * dotsPerMm),
                                  std::max(4, int(sideMm * 0.4 * dotsPerMm)));
    if (!cell)
        return std::nullopt;
    return QRectF(QPointF(cell->topLeft()) / dotsPerMm, QSizeF(cell->size()) / dotsPerMm);
}

std::optional<QRectF> drawnCellBox(const QImage &page, double dotsPerMm, QPointF mm, double sideMm) {
    const auto box = anyDrawnCell(page, dotsPerMm, mm, sideMm);
    return box && fitsSeal(box->size(), sideMm) ? box : std::nullopt;
}

} // namespace pdfstamp
