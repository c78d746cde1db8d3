/*
 * Starts the application with its main window, and hands the function that does so to the module's
 * loader in a table.
 */
#include "appsetup.h"
#include "mainwindow.h"
#include "windowmodule.h"

#include "platform/display.h"

#include <QApplication>

namespace {

int runWindow(int &argc, char **argv, void (*shown)(QObject *window)) {
    // QApplication loads its platform plugin when constructed, so the choice must come before it.
    platform::chooseQtPlatform(true);
    QApplication app(argc, argv);
    setUpApplication(app);
    MainWindow window;
    if (shown)
        shown(&window);
    window.show();
    return app.exec();
}

} // namespace

extern "C" Q_DECL_EXPORT const platform::ModuleTable *sealday_window_functions() {
    static const WindowFunctions functions{{SEALDAY_VERSION}, &runWindow};
    return &functions;
}
