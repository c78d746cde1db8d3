#include "cp932.h"

#include <algorithm>
#include <array>

namespace platform::cp932 {

namespace {

// Bytes of one BMP character: 1 or 2, and 2 for anything the code page cannot
// hold (the substitute). The converter drops some such characters silently
// (variation selectors, zero-width blanks), so each is asked on its own, once.
int bmpLength(char16_t c) {
    static std::array<unsigned char, 0x10000> known{}; // 0: not asked yet
    unsigned char &n = known[c];
    if (n == 0) {
        const int length = detail::codePageLength(c);
        n = length == 0 ? 2 : static_cast<unsigned char>(std::min(length, 2));
    }
    return n;
}

// Bytes of the character at text[i]; `units` gets its length in UTF-16.
int charLength(QStringView text, qsizetype i, qsizetype &units) {
    const char16_t c = text[i].unicode();
    units = 1;
    if (c < 0x80)
        return 1;
    if (QChar::isSurrogate(c)) {
        // The code page has no character beyond the BMP, and a lone
        // surrogate is no character at all: both are the substitute.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            units = 2;
        return 2;
    }
    return bmpLength(c);
}

} // namespace

qsizetype byteLength(const QString &text) {
    qsizetype total = 0;
    qsizetype units = 1;
    for (qsizetype i = 0; i < text.size(); i += units)
        total += charLength(text, i, units);
    return total;
}

QString truncateToBytes(const QString &text, qsizetype maxBytes) {
    qsizetype used = 0;
    qsizetype units = 1;
    for (qsizetype i = 0; i < text.size(); i += units) {
        const int n = charLength(text, i, units);
        if (used + n > maxBytes)
            return text.left(i);
        used += n;
    }
    return text;
}

} // namespace platform::cp932
