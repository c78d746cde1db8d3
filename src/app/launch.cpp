/*
 * Checks for a display, gets the window's function table, linked in or loaded as a module, and
 * hands control to its run function, whose result becomes the exit code. Both builds end with the
 * same kind of table, so the last step is shared.
 */
#include "launch.h"
#include "windowmodule.h"

#include "platform/console.h"
#include "platform/display.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

int openWindow(int &argc, char **argv, void (*shown)(QObject *window)) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // A platform named on the command line needs no display of its own.
    const bool platformGiven = arguments.filter(QRegularExpression(QStringLiteral("^--?platform(=|$)"))).size() > 0;
    QString why;
    // An argument such as "-platform" or "--platform=offscreen" skips this check; "-platformtheme"
    // does not match the pattern.
    if (!platformGiven && !platform::displayAvailable(&why)) {
        platform::writeText(stderr, QStringLiteral("sealday: ") + why + QLatin1Char('\n'));
        return 1;
    }
    platform::markWindowRunning();
#if SEALDAY_WINDOW_MODULE
    const platform::ModuleTable *table =
        platform::loadModule(QStringLiteral("sealday-window"), "sealday_window_functions", "SEALDAY_WINDOW_MODULE", &why);
    if (!table) {
        platform::writeText(stderr, QStringLiteral("sealday: 画面を扱う部分（sealday-window）を読み込めません\n%1\n").arg(why));
        return 1;
    }
#else
    const platform::ModuleTable *table = sealday_window_functions();
#endif
    return static_cast<const WindowFunctions *>(table)->run(argc, argv, shown);
}
