#pragma once

#include <optional>

namespace platform {

// Whether some font installed on this system maps the character, or nothing
// where this system cannot tell. Asked for the first time, it reads every
// installed font's character set once (a few milliseconds).
std::optional<bool> installedFontsHave(char32_t c);

} // namespace platform
