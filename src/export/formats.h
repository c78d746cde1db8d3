#pragma once

#include "seal/geometry.h"
#include "seal/sealsteps.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace exporting {

enum class SealFormat { Bmp, Png, Svg, Pdf };

// The seal's size on paper: the ring's outer diameter, and the resolution of
// the PNG picture. Vector formats have no resolution.
struct OutputSize {
    static constexpr double kMinDiameterMm = 10, kMaxDiameterMm = 60, kDefaultDiameterMm = 18;
    static constexpr int kMinDpi = 72, kMaxDpi = 2400, kDefaultDpi = 600;
    double diameterMm = kDefaultDiameterMm;
    int dpi = kDefaultDpi;
    // The whole picture's side in millimetres.
    double sideMm() const { return seal::pictureSideMm(diameterMm); }
    // Picture pixels of the seal drawn at `dpi`.
    double scaleAt(double dotsPerInch) const;
};

// A diameter or resolution as typed (full-width digits too), or nothing when
// it is not a number in range.
std::optional<double> parseDiameterMm(const QString &text);
std::optional<int> parseDpi(const QString &text);

// The type a file name's extension names (.bmp .png .svg .pdf, any case).
std::optional<SealFormat> formatFromExtension(const QString &path);
QString extensionOf(SealFormat format); // "BMP", "png", "svg", "pdf"

// The transparent seal at its real size: a PNG with the resolution in pHYs,
// an SVG and a PDF in millimetres with the glyphs as outlines.
QByteArray encodeSealPng(const seal::SealSteps &steps, const OutputSize &size);
QByteArray encodeSealSvg(const seal::SealSteps &steps, const OutputSize &size);
QByteArray encodeSealPdf(const seal::SealSteps &steps, const OutputSize &size);

// What a file of the format measures, as the caption tells it: pixels for
// BMP ("238×238") and PNG, millimetres for SVG and PDF ("18.39×18.39 mm").
QString describeSize(SealFormat format, const OutputSize &size);

// The bytes of a format: BMP is the exact 238 x 238 picture.
QByteArray encodeSeal(SealFormat format, const QImage &picture, const seal::SealSteps &steps, const OutputSize &size);

} // namespace exporting
