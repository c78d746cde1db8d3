#pragma once

class QPainter;

namespace seal {

// The seal as an icon of 16 to 24 pixels, drawn for its size: a ring two
// pixels wide, the bands as whole rows of pixels that run into the ring
// without a gap, and the date as a few strokes, on white inside the ring and
// nothing outside it. Scaled down, the real seal's 4-pixel lines and digits
// would be a blur.
void paintSmallIcon(QPainter &painter, int side);

} // namespace seal
