#include "commandlineentry.h"
#include "launch.h"

int main(int argc, char *argv[]) {
    if (!argumentsOpenWindow(argc, argv))
        return runCommandLineProgram(argc, argv);
    return openWindow(argc, argv);
}
