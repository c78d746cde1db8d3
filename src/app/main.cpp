#include "appsetup.h"
#include "mainwindow.h"

#include "platform/display.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[]) {
    QString why;
    if (!platform::displayAvailable(&why)) {
        std::fprintf(stderr, "sealday: %s\n", why.toLocal8Bit().constData());
        return 1;
    }
    QApplication app(argc, argv);
    SetUpApplication(app);
    MainWindow form;
    form.show();
    return app.exec();
}
