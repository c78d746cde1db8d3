#pragma once

namespace seal {

// The seal picture and the lines of its template, in picture pixels. A pixel
// (x, y) is the unit square from (x, y); the ring's radii are measured from
// the centre point (kCentre, kCentre) to pixel centres.
constexpr int kPictureSize = 238;
constexpr int kCentre = 119;
constexpr double kRingInnerRadius = 112.4;
constexpr double kRingOuterRadius = 116.5;
// The two band lines: four rows each, from column kBandLeft to kBandRight.
constexpr int kBandLeft = 12;
constexpr int kBandRight = 225;
constexpr int kUpperBandTop = 81;
constexpr int kLowerBandTop = 152;
constexpr int kBandRows = 4;

// Stamps turn their point sizes into pixels at this resolution wherever the
// seal is made: the window on any monitor, the command line and the icons
// give the same seal. It is also the resolution the picture declares.
constexpr int kLayoutDotsPerInch = 96;

// The whole picture's side on paper for a ring of `ringDiameterMm` (the
// ring's outer edge is 233 of the picture's 238 pixels).
constexpr double pictureSideMm(double ringDiameterMm) {
    return kPictureSize * ringDiameterMm / (2 * kRingOuterRadius);
}

} // namespace seal
