#include "smallicon.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace seal {

namespace {

// "12.16" in a font of 5 pixel rows, for the 24-pixel icon's band.
constexpr const char *kDigits[5] = {
    ".#.##.....#..##",
    "##...#...##.#..",
    ".#..#.....#.###",
    ".#.#......#.#.#",
    ".#.###.#..#.###",
};

} // namespace

void paintSmallIcon(QPainter &target, int side) {
    const QColor red(255, 0, 0);
    const double centre = side / 2.0;
    const int band = side >= 24 ? 2 : 1; // rows of each band
    const int upper = int(std::lround(side * 0.34)) - band / 2;
    const int lower = side - upper - band; // mirrored
    QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::white);
    {
        QPainter p(&icon);
        // The bands across the whole width: the ring covers their ends, so
        // that they meet it without a step whatever the rounding.
        p.fillRect(QRect(0, upper, side, band), red);
        p.fillRect(QRect(0, lower, side, band), red);
        // The date in the middle band: digits where there is room for them,
        // short strokes where there is not.
        const int inside = lower - (upper + band);
        if (inside >= 6) {
            const int width = int(std::strlen(kDigits[0]));
            const int left = (side - width) / 2, top = upper + band + (inside - 5) / 2;
            for (int row = 0; row < 5; ++row)
                for (int column = 0; column < width; ++column)
                    if (kDigits[row][column] == '#')
                        p.fillRect(QRect(left + column, top + row, 1, 1), red);
        } else if (inside >= 3) {
            const int top = upper + band + 1, height = inside - 2;
            for (int x : {int(centre) - 4, int(centre) - 2, int(centre) + 1, int(centre) + 3})
                p.fillRect(QRect(x, top, 1, height), red);
        }
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(red, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(centre, centre), centre - 1, centre - 1);
    }
    // Nothing outside the ring's outer edge (its own edge smoothed).
    QImage outline(side, side, QImage::Format_ARGB32_Premultiplied);
    outline.fill(Qt::transparent);
    {
        QPainter p(&outline);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(centre, centre), centre, centre);
    }
    {
        QPainter p(&icon);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, outline);
    }
    target.drawImage(0, 0, icon);
}

} // namespace seal
