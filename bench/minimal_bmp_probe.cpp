// The floor of a one-seal command: a Qt program on the offscreen platform that
// draws a circle into a 238 x 238 picture and writes it as a BMP to the path
// it is given, then ends.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImage picture(238, 238, QImage::Format_BGR888);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        painter.setPen(QPen(Qt::red, 4));
        painter.drawEllipse(QRect(3, 3, 232, 232));
    }
    return picture.save(QString::fromLocal8Bit(argv[1]), "BMP") ? 0 : 1;
}
