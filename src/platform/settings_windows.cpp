#include "registrysettings.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {

// On Windows the settings live where Windows programs keep theirs: the
// registry key HKEY_CURRENT_USER\Software\SEALDAY.
QString userSettingsLocation(const QString &applicationKey) {
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\") + applicationKey;
}

// %APPDATA%\SEALDAY\seals.json: it roams with the user, as the registry does.
QString sealBookLocation(const QString &applicationKey) {
    QString data = qEnvironmentVariable("APPDATA");
    if (data.isEmpty())
        data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::fromNativeSeparators(data) + QLatin1Char('/') + applicationKey + QStringLiteral("/seals.json");
}

std::unique_ptr<SettingsStore> createUserSettingsStore(const QString &applicationKey) {
    return std::make_unique<RegistrySettingsStore>(QStringLiteral("Software\\") + applicationKey);
}

} // namespace platform
