#include "display.h"

#include <QtGlobal>


namespace platform {

// A Windows session always has its desktop.
bool displayAvailable(QString *) { return true; }

void chooseQtPlatform(bool) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
}

} // namespace platform
