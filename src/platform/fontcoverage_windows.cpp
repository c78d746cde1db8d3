#include "fontcoverage.h"

namespace platform {

// Windows lists its fonts through GDI, which does not see the faces SEALDAY
// loads from its own folder: it cannot tell, and the face's own map decides.
std::optional<bool> installedFontsHave(char32_t) { return std::nullopt; }

} // namespace platform
