#pragma once

#include <QIcon>
#include <QImage>

// The application icon: a small red date seal, 32 x 32.
QImage AppIconImage();
QIcon AppIcon();

// The 20 x 20 copy glyph of the clipboard button: two overlapping sheets.
QIcon CopyGlyph();
