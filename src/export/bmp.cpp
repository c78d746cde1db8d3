/*
 * Builds a complete 24-bit bitmap file in memory: it sizes the buffer, fills in the 54 header
 * bytes at fixed offsets and then copies the pixel rows.
 */
#include "bmp.h"

#include <cstring>

namespace exporting {

namespace {
// Writing byte by byte, lowest first, gives the file's byte order on any processor.
void put16(char *p, quint16 v) {
    p[0] = char(v & 0xFF);
    p[1] = char(v >> 8);
}
void put32(char *p, quint32 v) {
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}
} // namespace

QByteArray encodeSealBmp(const QImage &picture) {
    const QImage bgr = picture.format() == QImage::Format_BGR888 ? picture
                                                                  : picture.convertToFormat(QImage::Format_BGR888);
    const int w = bgr.width(), h = bgr.height();
    // Rounds a row up to whole 32-bit words: 238 pixels are 5712 bits, which makes 179 words or
    // 716 bytes, two more than the pixels need.
    const qsizetype rowBytes = ((qsizetype(w) * 24 + 31) / 32) * 4;
    const qsizetype pixelBytes = rowBytes * h;
    const qsizetype headerBytes = 54;

    // The buffer starts with undefined contents, so every header field, zeros included, and all
    // row padding must be written below.
    QByteArray out(headerBytes + pixelBytes, Qt::Uninitialized);
    char *d = out.data();
    d[0] = 'B';
    d[1] = 'M';
    put32(d + 2, quint32(headerBytes + pixelBytes));
    put16(d + 6, 0);
    put16(d + 8, 0);
    put32(d + 10, quint32(headerBytes));
    put32(d + 14, 40);
    put32(d + 18, quint32(w));
    // A positive height is what tells readers that the bottom row comes first.
    put32(d + 22, quint32(h));
    put16(d + 26, 1);
    put16(d + 28, 24);
    put32(d + 30, 0);
    put32(d + 34, quint32(pixelBytes));
    put32(d + 38, 3780);
    put32(d + 42, 3780);
    put32(d + 46, 0);
    put32(d + 50, 0);

    // The picture's own rows are blue-green-red already: copy them bottom-up.
    const qsizetype used = qsizetype(w) * 3;
    char *row = d + headerBytes;
    for (int y = h - 1; y >= 0; --y, row += rowBytes) {
        std::memcpy(row, bgr.constScanLine(y), size_t(used));
        std::memset(row + used, 0, size_t(rowBytes - used));
    }
    return out;
}

} // namespace exporting
