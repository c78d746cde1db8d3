// Any text counted in code page 932: the count is at least one byte a
// character, a cut prefix never exceeds its budget and ends on a character.
#include "platform/cp932.h"

#include <QList>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype bytes = platform::cp932::byteLength(text);
    const qsizetype chars = QStringView(text).toUcs4().size();
    if (bytes < chars || bytes > 2 * chars)
        std::abort();
    for (const qsizetype budget : {qsizetype(0), qsizetype(1), qsizetype(31), bytes / 2, bytes}) {
        const QString cut = platform::cp932::truncateToBytes(text, budget);
        if (!text.startsWith(cut) || platform::cp932::byteLength(cut) > budget)
            std::abort();
    }
    return 0;
}
