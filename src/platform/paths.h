#pragma once

#include <QString>

// Path rules of the remembered folder and the window caption. A QString holds
// whole characters, so a separator can never be the second byte of a
// double-byte character here.
namespace platform {

// Characters that end a folder part on this system.
QString pathSeparators();

// Everything up to and including the last separator ("" when there is none).
QString folderPart(const QString &path);

// What follows the last separator.
QString fileNamePart(const QString &path);

// One final separator removed, except for a single character or a root such
// as "C:\" (the character before the separator is a drive colon).
QString withoutFinalSeparator(const QString &folder);

// The folder the running program's file is in, with '/' separators; known
// before Qt's application object is (the window's module is loaded first).
QString programFolder();

// True when `name` is a file's name alone, one this system keeps as given:
// no folder part, no "." or "..", and on Windows no device name (CON.png is
// the console) and no dot or blank at its end, which Windows drops.
bool isPlainFileName(const QString &name);
// The same without the system's own rules.
bool isFileNameAlone(const QString &name);

// Who is using the computer, as a person is named: the account's full name
// (the display name on Windows, the passwd entry's on POSIX), else its login.
QString accountFullName();

} // namespace platform
