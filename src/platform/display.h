#pragma once

#include <QString>

namespace platform {

// Whether a window can be shown; when not, `why` says so in one line.
// Checked before the GUI starts, so a missing display gives a clear message
// instead of the toolkit's abort.
bool displayAvailable(QString *why);

} // namespace platform
