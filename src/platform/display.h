#pragma once

#include <QString>

namespace platform {

// Whether a window can be shown; when not, `why` says so in one line.
// Checked before the GUI starts, so a missing display gives a clear message
// instead of the toolkit's abort.
bool displayAvailable(QString *why);

// Chooses Qt's platform before the application object is made, unless the
// user chose one. Without a window (the command line): one that needs no
// display. On Windows always the native one with Qt's FreeType font engine,
// which draws a face in the same pixels as on Linux.
void chooseQtPlatform(bool window);

// Marks this process as SEALDAY's window for as long as it runs, so that the
// Windows installer and uninstaller see it (a named mutex, SEALDAY.running)
// and ask for it to be closed first. Nothing elsewhere.
void markWindowRunning();

} // namespace platform
