#include "fallbackfaces.h"

#include "platform/paths.h"

#include <GlobalParams.h>
#include <goo/GooString.h>

#include <QDir>
#include <QFileInfo>

#include <memory>

#include <windows.h>

namespace pdfstamp {

namespace {

// FreeType opens font files by their name in the ANSI code page: a folder
// whose name that code page cannot spell is given by its short name.
QByteArray ansiName(const QString &path) {
    const QString native = QDir::toNativeSeparators(path);
    const QByteArray ansi = native.toLocal8Bit();
    if (QString::fromLocal8Bit(ansi) == native)
        return ansi;
    wchar_t shortName[MAX_PATH];
    const DWORD n = GetShortPathNameW(reinterpret_cast<const wchar_t *>(native.utf16()), shortName, MAX_PATH);
    return n > 0 && n < MAX_PATH ? QString::fromWCharArray(shortName, int(n)).toLocal8Bit() : QByteArray();
}

} // namespace

void useShippedFacesWhereMissing() {
    if (!globalParams)
        return;
    const QString fonts = platform::programFolder() + QStringLiteral("/fonts/");
    const struct {
        const char *name;
        const char *file;
    } faces[] = {{"MS-Mincho", "ipamp.ttf"}, {"MS-Gothic", "ipagp.ttf"}};
    for (const auto &face : faces) {
        if (std::unique_ptr<GooString>(globalParams->findFontFile(face.name)))
            continue;
        const QString path = fonts + QLatin1String(face.file);
        const QByteArray ansi = ansiName(path);
        if (!QFileInfo::exists(path) || ansi.isEmpty())
            continue;
        const GooString name(face.name), file(ansi.toStdString());
        globalParams->addFontFile(&name, &file);
    }
}

} // namespace pdfstamp
