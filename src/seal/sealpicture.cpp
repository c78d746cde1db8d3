#include "sealpicture.h"

#include <cmath>

namespace seal {

QImage makeTemplate() {
    QImage picture(kPictureSize, kPictureSize, QImage::Format_BGR888);
    picture.fill(Qt::white);
    const int dotsPerMetre = int(std::lround(kLayoutDotsPerInch / 0.0254));
    picture.setDotsPerMeterX(dotsPerMetre);
    picture.setDotsPerMeterY(dotsPerMetre);
    const QRgb red = qRgb(255, 0, 0);

    // Ring: pixel centres from the inner to the outer radius.
    for (int y = 0; y < kPictureSize; ++y) {
        for (int x = 0; x < kPictureSize; ++x) {
            const double dx = x + 0.5 - kCentre, dy = y + 0.5 - kCentre;
            const double d2 = dx * dx + dy * dy;
            if (d2 >= kRingInnerRadius * kRingInnerRadius && d2 <= kRingOuterRadius * kRingOuterRadius)
                picture.setPixel(x, y, red);
        }
    }
    // Band lines; their ends run into the ring.
    for (int top : {kUpperBandTop, kLowerBandTop}) {
        for (int y = top; y < top + kBandRows; ++y)
            for (int x = kBandLeft; x <= kBandRight; ++x)
                picture.setPixel(x, y, red);
    }
    return picture;
}

} // namespace seal
