#include "boxes.h"

#include "apptitle.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace platform {

namespace {

BoxPresenter &presenter() {
    static BoxPresenter p;
    return p;
}

void centreOnScreen(QWidget &box) {
    box.adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        box.move(area.x() + std::max(0, (area.width() - box.width()) / 2),
                 area.y() + std::max(0, (area.height() - box.height()) / 2));
    }
}

void present(BoxKind kind, const QString &text) {
    const QString caption = applicationTitle();
    if (presenter()) {
        presenter()(kind, caption, text);
        return;
    }
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text);
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    if (kind == BoxKind::Message)
        centreOnScreen(box);
    box.exec();
}

} // namespace

void setBoxPresenter(BoxPresenter p) { presenter() = std::move(p); }

void showErrorBox(const QString &message) { present(BoxKind::Error, withFinalPeriod(message)); }

void showMessageBox(const QString &text) { present(BoxKind::Message, text); }

} // namespace platform
