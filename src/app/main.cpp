#include "commandlineentry.h"
#include "launch.h"

#include "cli/commandline.h"

#include <QStringList>

int main(int argc, char *argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!cli::opensWindow(arguments))
        return runCommandLineProgram(argc, argv);
    return openWindow(argc, argv);
}
