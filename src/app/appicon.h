#pragma once

#include <QIcon>
#include <QImage>

// The application icon: a small red date seal, 32 x 32.
QImage appIconImage();
QIcon appIcon();

// The 20 x 20 copy glyph of the clipboard button: two overlapping sheets.
QIcon copyGlyph();
