/*
 * Answers the path questions and the account's name for Windows, whose file names, device names
 * and two kinds of account name need rules of their own.
 */
#include "paths.h"

#include <QDir>
#include <QRegularExpression>

#include <string>

#include <windows.h>
#define SECURITY_WIN32
#include <secext.h>

namespace platform {

// A drive's colon ends a folder part too ("C:seal.bmp").
QString pathSeparators() { return QStringLiteral("\\/:"); }

QString programFolder() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    return QDir::fromNativeSeparators(QString::fromWCharArray(path.data(), int(length))).section(u'/', 0, -2);
}

bool isPlainFileName(const QString &name) {
    // An extension does not free a device name: "nul.tar.gz" matches, while "COM10" and "CONSOLE"
    // do not.
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return isFileNameAlone(name) && !device.match(name).hasMatch() && !name.endsWith(QLatin1Char('.')) &&
           !name.endsWith(QLatin1Char(' '));
}

QString accountFullName() {
    // The display name (a domain's or a Microsoft account's), else the login.
    ULONG size = 0;
    // With no buffer this call only reports the size needed; size stays 0 when there is no display
    // name to ask for.
    GetUserNameExW(NameDisplay, nullptr, &size);
    std::wstring display(size + 1, L'\0');
    if (size && GetUserNameExW(NameDisplay, display.data(), &size) && size)
        return QString::fromWCharArray(display.data(), int(size));
    std::wstring login(257, L'\0');
    DWORD length = DWORD(login.size());
    // On success this length counts the terminator, unlike the one above: "ann" gives 4, so 1
    // means an empty login.
    if (GetUserNameW(login.data(), &length) && length > 1)
        return QString::fromWCharArray(login.data(), int(length - 1));
    return qEnvironmentVariable("USERNAME");
}

} // namespace platform
