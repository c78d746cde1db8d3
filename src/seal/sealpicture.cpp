#include "sealpicture.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace seal {

QImage makeTemplate() {
    QImage picture(kPictureSize, kPictureSize, QImage::Format_BGR888);
    picture.fill(Qt::white);
    const int dotsPerMetre = int(std::lround(kLayoutDotsPerInch / 0.0254));
    picture.setDotsPerMeterX(dotsPerMetre);
    picture.setDotsPerMeterY(dotsPerMetre);
    // Row by row: the ring's pixels of a row are one or two runs, found from
    // the row's distance to the centre; pixel centres from the inner to the
    // outer radius are red.
    const auto fillRun = [&](int y, int from, int to) { // to excluded
        uchar *p = picture.scanLine(y) + from * 3;
        for (int x = from; x < to; ++x, p += 3) {
            p[0] = 0;
            p[1] = 0;
            p[2] = 255;
        }
    };
    const double outer2 = kRingOuterRadius * kRingOuterRadius, inner2 = kRingInnerRadius * kRingInnerRadius;
    for (int y = 0; y < kPictureSize; ++y) {
        const double dy = y + 0.5 - kCentre;
        // Columns whose centre lies within a radius r of the centre, for this
        // row: one run around the centre, its ends from the root, then settled
        // by the exact test.
        const auto within = [&](double r2, bool inclusive) {
            const auto inside = [&](int x) {
                const double dx = x + 0.5 - kCentre;
                const double d2 = dx * dx + dy * dy;
                return inclusive ? d2 <= r2 : d2 < r2;
            };
            const double half = std::sqrt(std::max(0.0, r2 - dy * dy));
            int last = std::clamp(int(std::floor(kCentre - 0.5 + half)), -1, kPictureSize - 1);
            while (last + 1 < kPictureSize && inside(last + 1))
                ++last;
            while (last >= 0 && !inside(last))
                --last;
            int first = std::clamp(int(std::ceil(kCentre - 0.5 - half)), 0, kPictureSize);
            while (first > 0 && inside(first - 1))
                --first;
            while (first < kPictureSize && !inside(first))
                ++first;
            return std::pair{first, last};
        };
        if (dy * dy > outer2)
            continue;
        const auto [outFirst, outLast] = within(outer2, true);
        const auto [inFirst, inLast] = dy * dy < inner2 ? within(inner2, false) : std::pair{kPictureSize, -1};
        if (inLast < inFirst) {
            fillRun(y, outFirst, outLast + 1);
        } else {
            fillRun(y, outFirst, inFirst);
            fillRun(y, inLast + 1, outLast + 1);
        }
    }
    // Band lines; their ends run into the ring.
    for (int top : {kUpperBandTop, kLowerBandTop}) {
        for (int y = top; y < top + kBandRows; ++y)
            fillRun(y, kBandLeft, kBandRight + 1);
    }
    return picture;
}

} // namespace seal
