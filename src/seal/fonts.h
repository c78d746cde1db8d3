#pragma once

#include <QString>

namespace seal {

// The proportional gothic face the stamps ask for: "MS P" and five
// half-width katakana.
inline const QString kStampFace = QStringLiteral("MS Pｺﾞｼｯｸ");

// Maps the Windows face names the system uses to faces installed here (the IPA
// fonts first), inside this application only. Safe to call more than once.
void InstallFontSubstitutions();

} // namespace seal
