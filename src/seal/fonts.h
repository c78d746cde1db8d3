#pragma once

#include <QString>

namespace seal {

// The proportional gothic face the stamps ask for: "MS P" and five
// half-width katakana.
inline const QString kStampFace = QStringLiteral("MS Pｺﾞｼｯｸ");

// Maps the Windows face names the system uses to faces installed here (the IPA
// fonts first), inside this application only. Safe to call more than once.
void installFontSubstitutions();

// The installed family that stands in for a face name ("MS Pｺﾞｼｯｸ" gives
// IPAPGothic), or the name itself when it is installed or unknown. Asking Qt
// for the installed family directly spares it a fallback search through every
// font of the system for each name it cannot find.
QString resolveFace(const QString &face);

// An installed family with Japanese glyphs (asked of the family list read
// once, not of a font engine).
bool hasJapaneseGlyphs(const QString &family);

} // namespace seal
