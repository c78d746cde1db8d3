// The floor of a one-seal command: a Qt program on the offscreen platform that
// writes a 238 x 238 white BMP to the path it is given, then ends.
#include <QGuiApplication>
#include <QImage>

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImage picture(238, 238, QImage::Format_BGR888);
    picture.fill(Qt::white);
    return picture.save(QString::fromLocal8Bit(argv[1]), "BMP") ? 0 : 1;
}
