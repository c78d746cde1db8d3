#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Table cells drawn with lines on a rendered page: where a seal snaps in
// the window, and where the command line's cell: places go.
namespace pdfstamp {

// A box a seal snaps into: it holds the seal, or nearly (approval boxes are
// often a little smaller than a seal), and is no larger than a few seals,
// unlike a page's frame or a wide table row.
bool fitsSeal(const QSizeF &box, double side);

// The cell of drawn lines around a point of a rendered page: from the point
// each way to the first dark pixel that belongs to a line across that way
// (longer than any character's stroke), all four within `reach` pixels.
std::optional<QRect> drawnCellAt(const QImage &image, QPoint at, int reach, int lineLength);

// The drawn cell around `mm` (from the page's top-left corner) of a page
// rendered at `dotsPerMm`, in mm, when it fits a seal of `sideMm`.
std::optional<QRectF> drawnCellBox(const QImage &page, double dotsPerMm, QPointF mm, double sideMm);

// The drawn cell around `mm` whatever its size (a label's flat cell too),
// in mm; found with the reach and line length a seal of `sideMm` gives.
std::optional<QRectF> anyDrawnCell(const QImage &page, double dotsPerMm, QPointF mm, double sideMm);

} // namespace pdfstamp

#include "pdfdocument.h"

#include <QString>

namespace pdfstamp {

// The module's side (cells.cpp), through Functions::cellNearText.
std::optional<QRectF> cellNearText(PdfDocument &doc, const QString &password, int page, const QString &text, double sealMm);

} // namespace pdfstamp
