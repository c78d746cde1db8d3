#include "paths.h"

namespace platform {

// A drive's colon ends a folder part too ("C:seal.bmp").
QString pathSeparators() { return QStringLiteral("\\/:"); }

} // namespace platform
