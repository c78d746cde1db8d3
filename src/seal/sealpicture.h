#pragma once

#include "geometry.h"

#include <QImage>

namespace seal {

// The blank seal: a red ring about (119, 119) crossed by two band lines, on
// white; 238 x 238, 24 bits per pixel (blue-green-red bytes), no palette.
QImage makeTemplate();

} // namespace seal
