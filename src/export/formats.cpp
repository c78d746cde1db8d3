/*
 * Turns a seal into the bytes of a BMP, PNG, SVG or PDF file and reads the size settings that go
 * with them. encodeSeal picks the encoder: BMP takes the finished picture as it is, while the
 * other three redraw the seal from its steps at the size in OutputSize. That size is the ring's
 * diameter in millimetres, and each encoder converts it into its own units. Nothing here touches
 * the disk; the caller writes the bytes.
 */
#include "formats.h"

#include "svgwriter.h"

#include "bmp.h"
#include "seal/geometry.h"
#include "platform/product.h"
#include "seal/sealrenderer.h"

#include <QBuffer>
#include <QFileInfo>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cmath>

namespace exporting {

namespace {
constexpr double kMmPerInch = 25.4;
constexpr double kRingDiameter = 2 * seal::kRingOuterRadius; // in picture pixels
// SVG units: a hundredth of a millimetre.
constexpr int kSvgUnitsPerMm = 100;
constexpr int kPdfDpi = 1200;
} // namespace


double OutputSize::scaleAt(double dotsPerInch) const {
    // Millimetres per picture pixel, then inches, then dots. A ring of 25.4 mm at 600 dpi comes
    // out 600 dots across, and the default 18 mm about 425.
    return diameterMm / kRingDiameter / kMmPerInch * dotsPerInch;
}

namespace {
// Full-width digits are what a Japanese input method types first.
QString plainDigits(const QString &text) { return text.trimmed().normalized(QString::NormalizationForm_KC); }

// Digits with at most one decimal point: no sign, no exponent and no
// grouping comma (which would turn 0,018 into 18).
bool plainDecimal(const QString &text, bool fraction) {
    bool digits = false, point = false;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits = true;
        else if (fraction && c == QLatin1Char('.') && !point)
            point = true;
        else
            return false;
    }
    // At least one digit is required, so an empty text or a lone point fails, while "18." passes.
    return digits;
}
} // namespace

std::optional<double> parseDiameterMm(const QString &text) {
    const QString plain = plainDigits(text);
    bool ok = false;
    // When the characters do not qualify, ok stays false and the 0 is never used. Full-width
    // "１８．５" arrives here as "18.5".
    const double mm = plainDecimal(plain, true) ? plain.toDouble(&ok) : 0;
    if (!ok || !(mm >= OutputSize::kMinDiameterMm && mm <= OutputSize::kMaxDiameterMm))
        return std::nullopt;
    return mm;
}

std::optional<int> parseDpi(const QString &text) {
    const QString plain = plainDigits(text);
    bool ok = false;
    // A number too large for int clears ok, so it is refused like one out of range. A decimal
    // point is refused as well, even in "600.0".
    const int dpi = plainDecimal(plain, false) ? plain.toInt(&ok) : 0;
    if (!ok || dpi < OutputSize::kMinDpi || dpi > OutputSize::kMaxDpi)
        return std::nullopt;
    return dpi;
}

std::optional<SealFormat> formatFromExtension(const QString &path) {
    // Just the part after the last dot counts. Lower-casing lets the "BMP" from extensionOf be
    // read back as well.
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("bmp"))
        return SealFormat::Bmp;
    if (ext == QLatin1String("png"))
        return SealFormat::Png;
    if (ext == QLatin1String("svg"))
        return SealFormat::Svg;
    if (ext == QLatin1String("pdf"))
        return SealFormat::Pdf;
    return std::nullopt;
}

QString extensionOf(SealFormat format) {
    switch (format) {
    case SealFormat::Bmp: return QStringLiteral("BMP");
    case SealFormat::Png: return QStringLiteral("png");
    case SealFormat::Svg: return QStringLiteral("svg");
    case SealFormat::Pdf: return QStringLiteral("pdf");
    }
    return {};
}

QByteArray encodeSealPng(const seal::SealSteps &steps, const OutputSize &size) {
    QImage image = seal::renderSealImage(steps, size.scaleAt(size.dpi), seal::Background::Transparent);
    // Dots per inch become dots per metre: 600 / 0.0254 rounds to 23622. It has to be set before
    // save, which writes it into the file.
    const int perMetre = int(std::lround(size.dpi / 0.0254));
    image.setDotsPerMeterX(perMetre);
    image.setDotsPerMeterY(perMetre);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray encodeSealSvg(const seal::SealSteps &steps, const OutputSize &size) {
    // Whole hundredths of a millimetre: a side of 18.39 mm becomes 1839 units. The size text below
    // is made from this rounded number, so the stated size and the view box agree.
    const int side = int(std::lround(size.sideMm() * kSvgUnitsPerMm));
    SvgWriter svg(side, QString::number(double(side) / kSvgUnitsPerMm, 'f', 2) + QStringLiteral("mm"),
                  int(std::lround(kSvgUnitsPerMm * kMmPerInch)), platform::kProductName);
    QPainter painter(&svg);
    // The scale comes from the rounded side rather than from scaleAt, so the picture fills the
    // view box exactly.
    seal::paintSeal(painter, steps, double(side) / seal::kPictureSize, seal::Background::Transparent);
    // Painting must be over before the document is put together from what the engine collected.
    painter.end();
    return svg.document();
}

namespace {
// Qt writes the page box in whole points: "/MediaBox [0 0 54.000000 54.000000]".
// The same box at the exact size, written in as many characters (leading
// zeros keep the length), so that every offset of the file stays right.
QByteArray withExactPageBox(QByteArray pdf, int pagePoints, double exactPoints) {
    const QByteArray whole = QByteArray::number(pagePoints, 'f', 6);
    QByteArray exact = QByteArray::number(exactPoints, 'f', 6);
    // Padding matters when the rounding up adds a digit: 99.5 against 100 is written as
    // "099.500000".
    exact = exact.rightJustified(whole.size(), '0');
    const QByteArray from = "/MediaBox [0 0 " + whole + ' ' + whole + ']';
    const QByteArray to = "/MediaBox [0 0 " + exact + ' ' + exact + ']';
    // Unless the lengths agree and the box occurs exactly once, the file stays as Qt wrote it,
    // valid with a page up to a point larger.
    if (exact.size() == whole.size() && pdf.count(from) == 1)
        pdf.replace(from, to);
    return pdf;
}
} // namespace

QByteArray encodeSealPdf(const seal::SealSteps &steps, const OutputSize &size) {
    const double exactPoints = size.sideMm() / kMmPerInch * 72;
    // Rounds up so that the seal fits the page. The small allowance keeps a floating-point trace
    // above a whole number, such as 54.0000000001, from adding a point.
    const int pagePoints = int(std::ceil(exactPoints - 1e-9));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the painter and then the writer, which completes the file in the
        // buffer before it is closed and patched.
        QPdfWriter pdf(&buffer);
        pdf.setCreator(platform::kProductName);
        pdf.setTitle(platform::kProductName);
        pdf.setResolution(kPdfDpi);
        pdf.setPageSize(QPageSize(QSizeF(pagePoints, pagePoints), QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&pdf);
        // The seal at its exact size in the page's lower left corner, which
        // is where the page box starts; the box is then cut to the seal.
        painter.translate(0, (pagePoints - exactPoints) * kPdfDpi / 72);
        seal::paintSeal(painter, steps, size.scaleAt(kPdfDpi), seal::Background::Transparent);
    }
    buffer.close();
    return withExactPageBox(bytes, pagePoints, exactPoints);
}

QString describeSize(SealFormat format, const OutputSize &size) {
    switch (format) {
    case SealFormat::Bmp:
        return QStringLiteral("%1×%1").arg(seal::kPictureSize);
    case SealFormat::Png:
        // The side comes from the renderer's own rule, so rounding is not worked out a second time
        // here.
        return QStringLiteral("%1×%1").arg(seal::renderedSide(size.scaleAt(size.dpi)));
    case SealFormat::Svg:
    case SealFormat::Pdf:
        // The C locale keeps the decimal point the same whatever the user's language settings are.
        return QStringLiteral("%1×%1 mm").arg(QLocale::c().toString(size.sideMm(), 'f', 2));
    }
    return {};
}

QByteArray encodeSeal(SealFormat format, const QImage &picture, const seal::SealSteps &steps, const OutputSize &size) {
    switch (format) {
    case SealFormat::Bmp: return encodeSealBmp(picture);
    case SealFormat::Png: return encodeSealPng(steps, size);
    case SealFormat::Svg: return encodeSealSvg(steps, size);
    case SealFormat::Pdf: return encodeSealPdf(steps, size);
    }
    return {};
}

} // namespace exporting
