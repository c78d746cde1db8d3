/*
 * Derives the program's title from the path of its executable and gives error texts their closing
 * period. Nothing is kept between calls, so the title is worked out anew each time.
 */
#include "apptitle.h"

#include "paths.h"

#include <QCoreApplication>

namespace platform {

QString applicationTitleFromPath(const QString &executablePath) {
    QString name = fileNamePart(executablePath);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString applicationTitle() {
    return applicationTitleFromPath(QCoreApplication::applicationFilePath());
}

QString withFinalPeriod(const QString &message) {
    if (message.isEmpty())
        return message;
    // Any character outside ASCII starts with a byte above "." in the code page.
    const char32_t last = message.back().isLowSurrogate() && message.size() > 1
                              ? QChar::surrogateToUcs4(message.at(message.size() - 2), message.back())
                              : message.back().unicode();
    // The comparison is by code point: "Failed!" stays as it is ("!" is 0x21, "." is 0x2E), while
    // "Failed?" (0x3F) and a text ending in "。" get the period.
    return last <= U'.' ? message : message + QLatin1Char('.');
}

} // namespace platform
