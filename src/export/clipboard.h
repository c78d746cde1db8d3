#pragma once

#include <QImage>

namespace exporting {

// Puts a copy of the picture on the clipboard as the platform's standard
// image. Raises platform::PlatformError ("クリップボードを開くことができません")
// when the clipboard does not take it, "システム リソースが足りません" when the
// copy cannot be made.
void CopySealToClipboard(const QImage &picture);

} // namespace exporting
