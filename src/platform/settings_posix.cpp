#include "inisettings.h"

#include <QStandardPaths>

namespace platform {

// On this system the settings are a per-user INI file in the standard
// configuration folder: ~/.config/SEALDAY/SEALDAY.ini.
QString userSettingsLocation(const QString &applicationKey) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           applicationKey + QLatin1Char('/') + applicationKey + QStringLiteral(".ini");
}

QString sealBookLocation(const QString &applicationKey) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           applicationKey + QStringLiteral("/seals.json");
}

std::unique_ptr<SettingsStore> createUserSettingsStore(const QString &applicationKey) {
    return std::make_unique<IniSettingsStore>(userSettingsLocation(applicationKey));
}

} // namespace platform
