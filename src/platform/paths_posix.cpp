/*
 * The Linux path rules, with the program's folder found by resolving the /proc/self/exe link.
 */
#include "paths.h"

#include <QFileInfo>

namespace platform {

QString pathSeparators() { return QStringLiteral("/"); }

QString programFolder() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2); }

bool isPlainFileName(const QString &name) { return isFileNameAlone(name); }

} // namespace platform
