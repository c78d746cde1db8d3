/*
 * Splits path text without touching the file system: a scan from the end finds the last separator,
 * and the folder part and file name are cut around that index.
 */
#include "paths.h"

namespace platform {

namespace {
qsizetype lastSeparatorIndex(const QString &path) {
    const QString seps = pathSeparators();
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (seps.contains(path.at(i)))
            return i;
    }
    return -1;
}
} // namespace

bool isFileNameAlone(const QString &name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0));
}

QString folderPart(const QString &path) {
    // Without a separator the index is -1, so this takes 0 characters and fileNamePart takes the
    // whole path. With "/" as separator, "a/b" has index 1 and gives "a/".
    return path.left(lastSeparatorIndex(path) + 1);
}

QString fileNamePart(const QString &path) {
    return path.mid(lastSeparatorIndex(path) + 1);
}

QString withoutFinalSeparator(const QString &folder) {
    if (folder.size() <= 1)
        return folder;
    const QChar last = folder.back();
    if (last == QLatin1Char(':') || !pathSeparators().contains(last))
        return folder;
    if (folder.at(folder.size() - 2) == QLatin1Char(':'))
        return folder;
    return folder.chopped(1);
}

} // namespace platform
