// Any text as the output size: a value comes out only inside its range.
#include "export/formats.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    using exporting::OutputSize;
    if (const auto mm = exporting::parseDiameterMm(text);
        mm && !(*mm >= OutputSize::kMinDiameterMm && *mm <= OutputSize::kMaxDiameterMm))
        std::abort();
    if (const auto dpi = exporting::parseDpi(text); dpi && (*dpi < OutputSize::kMinDpi || *dpi > OutputSize::kMaxDpi))
        std::abort();
    if (text.contains(QLatin1Char(',')) && (exporting::parseDiameterMm(text) || exporting::parseDpi(text)))
        std::abort(); // a comma is never a decimal point or a thousands separator
    return 0;
}
