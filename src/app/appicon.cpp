/*
 * Paints the application icon and the copy glyph in code, so neither needs an image file. Each
 * starts from a transparent image, since a new QImage holds undefined pixels.
 */
#include "appicon.h"

#include <QPainter>

QImage appIconImage() {
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor red(255, 0, 0);
    p.setBrush(Qt::white);
    p.setPen(QPen(red, 2));
    p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
    // Smoothing is for the circle only: the one-pixel lines and digits stay sharp without it.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(4, 11, 24, 1), red);
    p.fillRect(QRect(4, 20, 24, 1), red);
    // Digits in the band: three short strokes with dots between.
    p.setPen(QPen(red, 1));
    for (int x : {7, 10, 15, 18, 23, 26}) {
        p.drawLine(x, 13, x, 18);
    }
    p.drawPoint(12, 18);
    p.drawPoint(20, 18);
    return icon;
}

QIcon appIcon() { return QIcon(QPixmap::fromImage(appIconImage())); }

QIcon copyGlyph() {
    QImage glyph(20, 20, QImage::Format_ARGB32);
    glyph.fill(Qt::transparent);
    QPainter p(&glyph);
    // drawRect() reaches one pixel past r on the right and bottom: the sheet at 8,6 ends at 18,18,
    // still inside the image.
    auto sheet = [&](int x, int y) {
        const QRect r(x, y, 10, 12);
        p.fillRect(r, Qt::white);
        p.setPen(Qt::black);
        p.drawRect(r);
        p.setPen(QColor(0, 0, 128));
        for (int line = y + 3; line < y + 11; line += 2)
            p.drawLine(x + 2, line, x + 7, line);
    };
    sheet(2, 2);
    sheet(8, 6);
    return QIcon(QPixmap::fromImage(glyph));
}
