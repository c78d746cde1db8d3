// Draws the desktop icons from the seal itself: the template with a date in
// its band, as a scalable SVG, as PNGs of the sizes given, and as one Windows
// icon file holding those sizes up to 256; and the installer's picture.
//   make_icons OUTPUT_DIR SIZE...
#include "export/svgwriter.h"
#include "seal/fonts.h"
#include "seal/geometry.h"
#include "seal/sealdocument.h"
#include "seal/sealrenderer.h"
#include "seal/smallicon.h"

#include <QBuffer>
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
// A Windows icon: a directory of images, each a whole PNG file (Windows
// Vista and later read those).
QByteArray windowsIcon(const QList<QPair<int, QByteArray>> &pngs) {
    QByteArray ico;
    auto u16 = [&](int v) { ico.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    auto u32 = [&](qint64 v) { u16(int(v & 0xffff)); u16(int((v >> 16) & 0xffff)); };
    u16(0);
    u16(1); // an icon
    u16(int(pngs.size()));
    qint64 offset = 6 + 16 * pngs.size();
    for (const auto &[side, png] : pngs) {
        ico.append(char(side >= 256 ? 0 : side)).append(char(side >= 256 ? 0 : side)); // 0 means 256
        ico.append(char(0)).append(char(0)); // no palette
        u16(1);  // planes
        u16(32); // bits a pixel
        u32(png.size());
        u32(offset);
        offset += png.size();
    }
    for (const auto &entry : pngs)
        ico += entry.second;
    return ico;
}

// The picture on the installer's welcome and finish pages (164 x 314, as
// NSIS's Modern UI shows it): a seal on paper with the product's name.
QImage installerPicture(const seal::SealSteps &steps) {
    QImage picture(164, 314, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    constexpr double kSide = 132;
    const double scale = kSide / seal::kPictureSize;
    painter.save();
    painter.translate((picture.width() - kSide) / 2, 40);
    seal::paintSeal(painter, steps, scale, seal::Background::Transparent);
    painter.restore();
    QFont face(seal::resolveFace(QStringLiteral("ＭＳ Ｐゴシック")));
    face.setPixelSize(22);
    face.setBold(true);
    painter.setFont(face);
    painter.setPen(QColor(64, 64, 64));
    painter.drawText(QRect(0, 196, picture.width(), 30), Qt::AlignCenter, QStringLiteral("SEALDAY"));
    face.setPixelSize(15);
    face.setBold(false);
    painter.setFont(face);
    painter.setPen(QColor(200, 0, 0));
    painter.drawText(QRect(0, 228, picture.width(), 24), Qt::AlignCenter, QStringLiteral("電子日付印"));
    return picture;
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

    {
        seal::SealDocument approved(seal::SealDocument::History::None);
        approved.stampDate(QStringLiteral("12.16"));
        approved.stampText(seal::TextField::Upper, QStringLiteral("承認"));
        approved.stampText(seal::TextField::Lower, QStringLiteral("山田"));
        if (!installerPicture(approved.steps()).save(out.filePath(QStringLiteral("installer.bmp")), "BMP")) {
            std::fprintf(stderr, "make_icons: cannot write the installer's picture\n");
            return 1;
        }
    }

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
    QList<QPair<int, QByteArray>> icoImages;
    for (int i = 2; i < argc; ++i) {
        const int side = std::atoi(argv[i]);
        QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        if (side <= 24)
            seal::paintSmallIcon(painter, side); // drawn for its size
        else
            paintIcon(painter, document.steps(), double(side) / seal::kPictureSize);
        painter.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        icon.save(&buffer, "PNG");
        QFile file(out.filePath(QStringLiteral("sealday-%1.png").arg(side)));
        if (png.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.flush()) {
            std::fprintf(stderr, "make_icons: cannot write the %d px icon\n", side);
            return 1;
        }
        if (side <= 256)
            icoImages.append({side, png});
    }
    QFile ico(out.filePath(QStringLiteral("sealday.ico")));
    const QByteArray icoBytes = windowsIcon(icoImages);
    if (!ico.open(QIODevice::WriteOnly) || ico.write(icoBytes) != icoBytes.size() || !ico.flush()) {
        std::fprintf(stderr, "make_icons: cannot write the Windows icon\n");
        return 1;
    }
    return 0;
}
