/*
 * Decodes code page 932 bytes strictly and measures single characters with the system's converter.
 */
#include "cp932.h"

#include <windows.h>

// Windows' own converter for code page 932: Qt has no table for it here.
namespace platform::cp932 {

namespace {
constexpr UINT kCodePage = 932;
}

std::optional<QString> decode(QByteArrayView bytes) {
    // MultiByteToWideChar reports an empty input as a failure, so it is answered before the call.
    if (bytes.isEmpty())
        return QString();
    // The first call only counts the UTF-16 units, and gives 0 if any byte sequence is invalid;
    // the second fills the text.
    const int size = MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), nullptr, 0);
    if (size == 0)
        return std::nullopt;
    QString text(size, Qt::Uninitialized);
    MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()),
                        reinterpret_cast<wchar_t *>(text.data()), size);
    return text;
}

int detail::codePageLength(char16_t c) {
    const wchar_t wide = c;
    char out[4];
    BOOL usedDefault = FALSE;
    // Without the flag, a similar-looking character could be substituted and counted as if the
    // code page held the real one.
    const int n = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, &wide, 1, out, sizeof out, nullptr, &usedDefault);
    return usedDefault ? 0 : n;
}

} // namespace platform::cp932
