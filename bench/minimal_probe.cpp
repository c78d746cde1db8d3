// The floor: a Qt Widgets program that shows an empty main window.
#include "probe_common.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    FirstPaintReporter reporter(&window);
    window.show();
    return app.exec();
}
