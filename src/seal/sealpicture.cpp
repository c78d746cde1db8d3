#include "sealpicture.h"

namespace seal {

QImage makeTemplate() {
    QImage picture(kPictureSize, kPictureSize, QImage::Format_BGR888);
    picture.fill(Qt::white);
    // 3780 pixels per metre, 96 per inch.
    picture.setDotsPerMeterX(3780);
    picture.setDotsPerMeterY(3780);
    const QRgb red = qRgb(255, 0, 0);

    // Ring: pixel centres from 112.4 to 116.5 from the centre.
    for (int y = 0; y < kPictureSize; ++y) {
        for (int x = 0; x < kPictureSize; ++x) {
            const double dx = x + 0.5 - 119.0, dy = y + 0.5 - 119.0;
            const double d2 = dx * dx + dy * dy;
            if (d2 >= 112.4 * 112.4 && d2 <= 116.5 * 116.5)
                picture.setPixel(x, y, red);
        }
    }
    // Band lines; their ends run into the ring.
    for (int y : {81, 82, 83, 84, 152, 153, 154, 155}) {
        for (int x = 12; x <= 225; ++x)
            picture.setPixel(x, y, red);
    }
    return picture;
}

} // namespace seal
