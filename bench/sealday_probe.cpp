// SEALDAY's start as main() does it, reporting the first paint of the window.
#include "probe_common.h"

#include "app/appsetup.h"
#include "app/mainwindow.h"

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    setUpApplication(app);
    MainWindow form;
    FirstPaintReporter reporter(&form);
    form.show();
    return app.exec();
}
