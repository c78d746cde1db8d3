#include "modules.h"
#include "paths.h"

#include <QLibrary>
#include <QStringList>

#include <cstring>

namespace platform {

QStringList moduleFolders() {
    const QString folder = programFolder();
    return {folder, folder + QStringLiteral("/" SEALDAY_MODULES_FROM_PROGRAM)};
}

const ModuleTable *loadModule(const QString &name, const char *entry, const char *overrideVariable, QString *why) {
    QStringList candidates;
    // A module the user names is the one meant: when it does not load, that
    // is said, and no other is taken in its place.
    const QString named = qEnvironmentVariable(overrideVariable);
    if (!named.isEmpty()) {
        candidates << named;
    } else {
        for (const QString &folder : moduleFolders())
            candidates << folder + QLatin1Char('/') + name;
    }
    QStringList reasons;
    for (const QString &candidate : candidates) {
        QLibrary library(candidate);
        // Every symbol resolved now: a module built without a library it
        // calls is refused here, with the loader's reason, instead of ending
        // the program at the first click that needs the missing function.
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        using Entry = const ModuleTable *(*)();
        const auto found = reinterpret_cast<Entry>(library.resolve(entry));
        if (!found) {
            reasons << library.errorString();
            continue;
        }
        const ModuleTable *table = found();
        if (!table || !table->version) {
            reasons << QStringLiteral("%1: %2() returned no table").arg(library.fileName(), QString::fromLatin1(entry));
            continue;
        }
        if (std::strcmp(table->version, SEALDAY_VERSION) != 0) {
            reasons << QStringLiteral("%1: version %2, not %3")
                           .arg(library.fileName(), QString::fromLatin1(table->version), QStringLiteral(SEALDAY_VERSION));
            continue;
        }
        return table; // QLibrary keeps a library loaded until unload() is asked
    }
    if (!named.isEmpty())
        reasons.first().prepend(QStringLiteral("%1=%2: ").arg(QString::fromLatin1(overrideVariable), named));
    if (why)
        *why = reasons.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace platform
