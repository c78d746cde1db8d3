// Draws the desktop icons from the seal itself: the template with a date in
// its band, as a scalable SVG and as PNGs of the sizes given.
//   make_icons OUTPUT_DIR SIZE...
#include "export/svgwriter.h"
#include "seal/fonts.h"
#include "seal/geometry.h"
#include "seal/sealdocument.h"
#include "seal/sealrenderer.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>
#include <cstdio>

namespace {
// White inside the ring, as on paper; nothing outside it.
void paintIcon(QPainter &painter, const seal::SealSteps &steps, double scale) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const double ring = std::floor(seal::kRingOuterRadius); // inside the ring's smoothed edge
    painter.drawEllipse(QPointF(seal::kCentre * scale, seal::kCentre * scale), ring * scale, ring * scale);
    painter.restore();
    seal::paintSeal(painter, steps, scale, seal::Background::Transparent);

    // At small sizes a 4-pixel ring or band would be a faint smoothed line:
    // draw them with at least 2 solid device pixels, within the seal's outline.
    constexpr double kSolid = 3; // narrower than this, smoothing leaves fewer than 2 solid pixels
    const double ringWidth = (seal::kRingOuterRadius - seal::kRingInnerRadius) * scale;
    const double bandHeight = seal::kBandRows * scale;
    painter.save();
    const QColor red(255, 0, 0);
    if (ringWidth < kSolid) {
        painter.setRenderHint(QPainter::Antialiasing);
        const double width = 2.5;
        painter.setPen(QPen(red, width));
        painter.setBrush(Qt::NoBrush);
        const double r = seal::kRingOuterRadius * scale - width / 2;
        painter.drawEllipse(QPointF(seal::kCentre * scale, seal::kCentre * scale), r, r);
    }
    if (bandHeight < kSolid) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (int top : {seal::kUpperBandTop, seal::kLowerBandTop}) {
            const int row = int(std::floor((top + seal::kBandRows / 2.0) * scale - 1));
            painter.fillRect(QRectF(seal::kBandLeft * scale, row, (seal::kBandRight + 1 - seal::kBandLeft) * scale, 2), red);
        }
    }
    painter.restore();
}
} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    seal::installFontSubstitutions();
    seal::SealDocument document(seal::SealDocument::History::None);
    document.stampDate(QStringLiteral("12.16"));
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    exporting::SvgWriter svg(256, QStringLiteral("256"), 96, QStringLiteral("SEALDAY"));
    {
        QPainter painter(&svg);
        const double scale = 256.0 / seal::kPictureSize;
        painter.translate(128 - seal::kCentre * scale, 128 - seal::kCentre * scale);
        paintIcon(painter, document.steps(), scale);
    }
    QFile svgFile(out.filePath(QStringLiteral("sealday.svg")));
    if (!svgFile.open(QIODevice::WriteOnly) || svgFile.write(svg.document()) < 0 || !svgFile.flush()) {
        std::fprintf(stderr, "make_icons: cannot write the SVG icon\n");
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const int side = std::atoi(argv[i]);
        QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        paintIcon(painter, document.steps(), double(side) / seal::kPictureSize);
        painter.end();
        if (!icon.save(out.filePath(QStringLiteral("sealday-%1.png").arg(side)), "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write the %d px icon\n", side);
            return 1;
        }
    }
    return 0;
}
