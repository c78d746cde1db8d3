#pragma once

#include <QByteArray>
#include <QImage>

namespace exporting {

// Puts a copy of the picture on the clipboard as the platform's standard
// image. Raises platform::PlatformError ("クリップボードを開くことができません")
// when the clipboard does not take it, "システム リソースが足りません" when the
// copy cannot be made.
void copySealToClipboard(const QImage &picture);

// Puts PNG bytes on the clipboard as image/png (a transparent seal keeps its
// transparency that way), with the same errors.
void copyPngToClipboard(const QByteArray &png);

} // namespace exporting
