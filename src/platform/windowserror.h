#pragma once

#include <QString>

namespace platform {

// Windows' own words for a system error code (GetLastError, a registry
// function's result).
QString windowsErrorText(unsigned long code);

} // namespace platform
