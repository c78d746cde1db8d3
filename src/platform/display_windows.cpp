#include "display.h"

#include <QtGlobal>

#include <windows.h>

namespace platform {

// A Windows session always has its desktop.
bool displayAvailable(QString *) { return true; }

void chooseQtPlatform(bool) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
}

void markWindowRunning() {
    // Kept until the process ends, when Windows closes it.
    CreateMutexW(nullptr, FALSE, L"SEALDAY.running");
}

} // namespace platform
