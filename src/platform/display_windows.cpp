#include "display.h"

#include <QtGlobal>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

// A Windows session always has its desktop.
bool displayAvailable(QString *) { return true; }

void chooseQtPlatform(bool) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
}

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
    if (_fileno(stdout) >= 0)
        _setmode(_fileno(stdout), _O_BINARY);
    if (_fileno(stdin) >= 0)
        _setmode(_fileno(stdin), _O_BINARY);
}

} // namespace platform
