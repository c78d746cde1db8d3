/*
 * Answers the path questions and the account's name for POSIX systems, from /proc/self/exe and the
 * passwd database.
 */
#include "paths.h"

#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace platform {

QString pathSeparators() { return QStringLiteral("/"); }

// Links are resolved: /usr/bin/tool linking to /opt/app/tool gives /opt/app, since section() drops
// the last part.
QString programFolder() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2); }

bool isPlainFileName(const QString &name) { return isFileNameAlone(name); }

QString accountFullName() {
    const passwd *entry = ::getpwuid(::getuid());
    if (!entry)
        return qEnvironmentVariable("USER");
    // The GECOS field: "Full Name,Room,Phone,...".
    const QString full = QString::fromLocal8Bit(entry->pw_gecos ? entry->pw_gecos : "").section(QLatin1Char(','), 0, 0).trimmed();
    return full.isEmpty() ? QString::fromLocal8Bit(entry->pw_name) : full;
}

} // namespace platform
