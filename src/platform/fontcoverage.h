#pragma once

#include <QString>

#include <optional>

namespace platform {

// Whether some font installed on this system maps the character, or nothing
// where this system cannot tell. Asked for the first time, it reads every
// installed font's character set once (a few milliseconds).
std::optional<bool> installedFontsHave(char32_t c);

// The family name under which the font list (and so Qt) shows the installed
// face called `name` in any of its languages or by its PostScript name, or
// an empty string when no installed face goes by that name. Font lists name
// faces in the desktop's language (IPAPGothic is "IPA Pゴシック" under a
// Japanese locale): a face is found by what it is, not by how it is shown.
QString installedFamily(const QString &name);

} // namespace platform
