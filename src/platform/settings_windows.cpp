#include "registrysettings.h"

namespace platform {

// On Windows the settings live where Windows programs keep theirs: the
// registry key HKEY_CURRENT_USER\Software\SEALDAY.
QString userSettingsLocation(const QString &applicationKey) {
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\") + applicationKey;
}

std::unique_ptr<SettingsStore> createUserSettingsStore(const QString &applicationKey) {
    return std::make_unique<RegistrySettingsStore>(QStringLiteral("Software\\") + applicationKey);
}

} // namespace platform
