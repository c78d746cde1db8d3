#include "paths.h"

namespace platform {

QString pathSeparators() { return QStringLiteral("/"); }

} // namespace platform
