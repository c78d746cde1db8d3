#include "drawncells.h"
#include "popplerturn.h"
#include "pageitems.h"

#ifdef Q_OS_WIN
#include "fallbackfaces.h"
#endif

#include <poppler-qt6.h>

#include <cmath>
#include <memory>

namespace pdfstamp {

namespace {

// Fine enough to place a seal within a fifth of a millimetre, small
// enough to render an A4 page in a moment.
constexpr double kDotsPerInch = 150;

bool dark(const QImage &image, int x, int y) {
    return image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 140;
}

// The cell beyond the line that bounds `cell` on one side (`way` (0, 1)
// below, (1, 0) to the right), in mm; nothing when none is drawn there.
std::optional<QRectF> cellBeyond(const QImage &image, double dotsPerMm, const QRectF &cell, QPoint way, double sealMm) {
    const QPointF middle = cell.center() * dotsPerMm;
    QPoint at = way.y() ? QPoint(int(middle.x()), int(std::ceil(cell.bottom() * dotsPerMm))) // the line's first pixel
                        : QPoint(int(std::ceil(cell.right() * dotsPerMm)), int(middle.y()));
    // Over the line, however thick it is drawn, and a pixel into the next cell.
    const int most = int(2 * dotsPerMm);
    for (int step = 0; step < most && !dark(image, at.x(), at.y()); ++step)
        at += way;
    for (int step = 0; step < most && dark(image, at.x(), at.y()); ++step)
        at += way;
    at += way;
    if (dark(image, at.x(), at.y()))
        return std::nullopt;
    return anyDrawnCell(image, dotsPerMm, QPointF(at) / dotsPerMm, sealMm);
}

} // namespace

std::optional<QRectF> cellNearText(PdfDocument &doc, const QString &password, int page, const QString &text, double sealMm) {
    const std::optional<QRectF> label = findText(doc, password, page, text);
    if (!label)
        return std::nullopt;
    const QByteArray pass = password.toUtf8();
    std::unique_ptr<Poppler::Document> poppler = Poppler::Document::load(doc.path(), pass, pass);
    if (!poppler || poppler->isLocked() || page < 0 || page >= poppler->numPages())
        return std::nullopt;
    // The page's own lines only: stamps and fields' borders are no table,
    // and a red seal would count as dark.
    poppler->setRenderHint(Poppler::Document::HideAnnotations);
    const std::unique_ptr<Poppler::Page> p = poppler->page(page);
    if (!p)
        return std::nullopt;
#ifdef Q_OS_WIN
    useShippedFacesWhereMissing();
#endif
    const QImage image = p->renderToImage(kDotsPerInch, kDotsPerInch, -1, -1, -1, -1, extraTurn(*p, doc.page(page).rotation));
    if (image.isNull())
        return std::nullopt;
    const double dotsPerMm = image.width() / doc.page(page).sizeMm.width();
    const std::optional<QRectF> holding = anyDrawnCell(image, dotsPerMm, label->center(), sealMm);
    if (!holding)
        return std::nullopt;
    if (fitsSeal(holding->size(), sealMm))
        return holding;
    // A label's cell: the box for the seal is the one under it, as forms
    // put 課長 over its box, or else the one beside it.
    for (const QPoint way : {QPoint(0, 1), QPoint(1, 0)})
        if (const auto next = cellBeyond(image, dotsPerMm, *holding, way, sealMm); next && fitsSeal(next->size(), sealMm))
            return next;
    return std::nullopt;
}

} // namespace pdfstamp
