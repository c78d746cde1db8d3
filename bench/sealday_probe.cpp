// SEALDAY's start as main() does it (the window's module loaded), reporting
// the first paint of the window.
#include "probe_common.h"

#include "app/launch.h"

int main(int argc, char *argv[]) {
    return openWindow(argc, argv, [](QObject *window) { new FirstPaintReporter(window); });
}
