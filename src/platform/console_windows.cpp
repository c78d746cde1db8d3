/*
 * Gives a windowed program its output streams, writes text to them and ends the process. Attaching
 * belongs before the first output, since it settles where stdout and stderr lead; each write then
 * looks at its stream's handle to choose between UTF-16 for a console and UTF-8 bytes for the
 * rest.
 */
#include "console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

void attachStandardStreams() {
    // Streams a parent handed over (a pipe, a file) stay; otherwise the
    // console the program was started from, if any.
    const bool haveOut = _fileno(stdout) >= 0 && _get_osfhandle(_fileno(stdout)) >= 0;
    const bool haveErr = _fileno(stderr) >= 0 && _get_osfhandle(_fileno(stderr)) >= 0;
    if ((!haveOut || !haveErr) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!haveOut)
            std::freopen("CONOUT$", "w", stdout);
        if (!haveErr)
            std::freopen("CONOUT$", "w", stderr);
    }
    // Comes after the reopening, since a stream in text mode would turn each "\n" into "\r\n".
    if (_fileno(stdout) >= 0)
        _setmode(_fileno(stdout), _O_BINARY);
    if (_fileno(stdin) >= 0)
        _setmode(_fileno(stdin), _O_BINARY);
}


void writeText(FILE *stream, const QString &text) {
    const int fd = _fileno(stream);
    const auto handle = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // WriteConsoleW bypasses the C stream's buffer, so text waiting there goes out first to
        // keep the order.
        std::fflush(stream);
        DWORD written = 0;
        WriteConsoleW(handle, text.utf16(), DWORD(text.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

std::optional<QString> undecodableArgument(int, char **) { return std::nullopt; }

int finishProcess(int code) {
    // TerminateProcess does not write out C stream buffers, so this must come before it.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(code));
    return code;
}

} // namespace platform
