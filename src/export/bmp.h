#pragma once

#include <QByteArray>
#include <QImage>

namespace exporting {

// The Windows bitmap file of a picture: 14-byte file header, 40-byte
// information header, 24 bits per pixel, uncompressed, rows bottom-up and
// padded with zeros to 4 bytes, 3780 pixels per metre, no colour table.
// 170,462 bytes for the 238 x 238 seal.
QByteArray encodeSealBmp(const QImage &picture);

} // namespace exporting
