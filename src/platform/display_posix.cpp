/*
 * Judges from the environment whether a window can open, and sets Qt's platform for runs without
 * one. Qt reads the variable when the application object is made, so it must be set before that.
 */
#include "display.h"

#include <QtGlobal>

namespace platform {

bool displayAvailable(QString *why) {
    // One non-empty variable is enough; no connection is tried.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    if (why)
        *why = QStringLiteral("no display: neither DISPLAY nor WAYLAND_DISPLAY is set; "
                              "start SEALDAY from a desktop session (or under xvfb-run)");
    return false;
}

void chooseQtPlatform(bool window) {
    // Files only: no display is needed and none is touched.
    if (!window)
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void markWindowRunning() {}

} // namespace platform
