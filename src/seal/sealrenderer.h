#pragma once

#include "sealcanvas.h"
#include "sealsteps.h"

#include <QImage>

class QPainter;

namespace seal {

// Does a step on a canvas exactly as it was first done: a stamp runs again
// with its text, a stroke is drawn with its pen. Gives back the step as
// drawn (a stamp with the places and font its fit chose).
SealStep applyStep(SealCanvas &canvas, const SealStep &step);

enum class Background { White, Transparent };

// Paints the seal at `scale` (1 is 238 device pixels) on any painter: an
// image, an SVG generator, a PDF writer. The layout chosen at 238 pixels is
// kept: sizes and places scale, nothing is fitted again. Text becomes glyph
// outlines, lines are smoothed. What a later stamp whitened stays empty, so a
// transparent background shows only the ink.
void paintSeal(QPainter &painter, const SealSteps &steps, double scale, Background background);

// The side in pixels of the seal drawn at `scale`: ceil(238 * scale).
int renderedSide(double scale);

// The seal as a picture of renderedSide(scale) pixels. At scale 1 on white it
// is, pixel for pixel, the picture the canvas drew. Larger, it is painted in
// bands on up to `threads` threads (0: one per core); the picture is the
// same whatever the number.
QImage renderSealImage(const SealSteps &steps, double scale, Background background, int threads = 0);

} // namespace seal
