#include "commandlineentry.h"

#include "cli/commandline.h"
#include "platform/console.h"
#include "platform/display.h"
#include "seal/fonts.h"

#include <QGuiApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

// Files only, without a display where the system allows; Qt's own chatter
// stays off stderr.
bool argumentsOpenWindow(int argc, char *argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return cli::opensWindow(arguments);
}

int runCommandLineProgram(int argc, char *argv[]) {
    platform::attachStandardStreams();
    // Bytes the locale cannot read would become U+FFFD and be stamped.
    if (const auto problem = platform::undecodableArgument(argc, argv)) {
        platform::writeText(stderr, *problem + QLatin1Char('\n'));
        return cli::UsageError;
    }
    platform::chooseQtPlatform(false);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtFatalMsg)
            platform::writeText(stderr, QStringLiteral("sealday: ") + message + QLatin1Char('\n'));
    });
    QGuiApplication app(argc, argv);
    seal::installFontSubstitutions();
    return cli::runCommandLine(QCoreApplication::arguments(), stdout, stderr, QDate::currentDate(),
                               ::isatty(STDERR_FILENO) != 0);
}
