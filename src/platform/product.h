#pragma once

#include <QString>

namespace platform {

// The product's name and version (CMake's project() sets the version), as the
// caption, the about box, --version, the files' metadata and the settings use them.
inline const QString kProductName = QStringLiteral("SEALDAY");
inline const QString kVersion = QStringLiteral(SEALDAY_VERSION);
// The main window's caption: "SEALDAY  Ver1.1".
inline const QString kCaption = kProductName + QStringLiteral("  Ver") + kVersion;

} // namespace platform
