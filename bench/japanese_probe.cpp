// A second floor: a Qt Widgets program whose empty main window shows one line
// of Japanese text, so the toolkit loads its font configuration and a Japanese
// font as any Japanese user interface must.
#include "probe_common.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("日付記録 00.09.30")));
    FirstPaintReporter reporter(&window);
    window.show();
    return app.exec();
}
