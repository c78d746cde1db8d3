/*
 * Asks FormatMessageW for the system's message, trimmed of its line end, and falls back to the
 * number when there is none.
 */
#include "windowserror.h"

#include <windows.h>

namespace platform {

QString windowsErrorText(unsigned long code) {
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the call stores a buffer's address in text, hence the cast.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

} // namespace platform
