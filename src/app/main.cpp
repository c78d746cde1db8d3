/*
 * Decides from the arguments, before any Qt application exists, whether to make files or open the
 * window.
 */
#include "commandlineentry.h"
#include "launch.h"
#include "platform/console.h"

int main(int argc, char *argv[]) {
    if (!argumentsOpenWindow(argc, argv))
        return platform::finishProcess(runCommandLineProgram(argc, argv));
    return platform::finishProcess(openWindow(argc, argv));
}
