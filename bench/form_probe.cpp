// The floor of SEALDAY's start: a plain Qt form holding the same widgets as
// its window (the menu bar and its items, the date bar, the scroll box with a
// 238 x 238 picture and the fields and buttons below it, a status bar), with
// the same Japanese fonts, and nothing behind them.
#include "probe_common.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

// Builds the window by hand from fixed pixel positions, shows it and runs the event loop until its
// first paint has been measured. The date bar, the scroll area and the status bar are stacked in
// one central widget, while the menu bar belongs to the main window itself. The reporter hooks
// into the window before show(), prints its figures after the first paint and ends the loop, whose
// exit code main returns.
int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QFont font(QStringLiteral("IPAPMincho"));
    font.setPixelSize(12);
    QMainWindow window;
    window.setFont(font);
    window.setWindowTitle(QStringLiteral("SEALDAY  Ver1.1"));
    QMenuBar *bar = window.menuBar();
    const QList<QPair<QString, QStringList>> menus = {
        {QStringLiteral("ﾌｧｲﾙ(&F)"), {"常に画面最上位にする", "上書き保存(&S)", "名前を付けて保存(&A)...", "出力の大きさ(&Z)...", "終了(&X)"}},
        {QStringLiteral("編集(&E)"), {"元に戻す(&U)", "やり直し(&R)", "新しい印影(&N)", "ｺﾋﾟｰ(&C)", "透過ｺﾋﾟｰ(&T)"}},
        {QStringLiteral("表示(&V)"), {"拡大(&I)", "縮小(&O)", "等倍(&A)", "実寸(&R)"}},
        {QStringLiteral("ﾍﾙﾌﾟ(&H)"), {"ﾊﾞｰｼﾞｮﾝ情報(&A)..."}}};
    for (const auto &[title, items] : menus) {
        QMenu *menu = bar->addMenu(title);
        for (const QString &item : items)
            menu->addAction(item);
    }
    auto *client = new QWidget;
    auto *column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *dateBar = new QFrame;
    dateBar->setFixedHeight(30);
    (new QLineEdit(QStringLiteral("26.12.16"), dateBar))->setGeometry(5, 4, 68, 20);
    (new QPushButton(QStringLiteral("日付記録"), dateBar))->setGeometry(80, 4, 57, 23);
    auto *styles = new QComboBox(dateBar);
    styles->setEditable(true);
    styles->addItems({"00.09.30ﾀｲﾌﾟ", "2000.09.30ﾀｲﾌﾟ", "H12.09.30ﾀｲﾌﾟ", "R1.05.01ﾀｲﾌﾟ"});
    styles->setGeometry(144, 4, 113, 20);
    column->addWidget(dateBar);
    auto *scroll = new QScrollArea;
    auto *content = new QWidget;
    content->setFixedSize(262, 305);
    QImage seal(238, 238, QImage::Format_BGR888);
    seal.fill(Qt::white);
    {
        QPainter painter(&seal);
        // The circle's box runs from 3 to 235 and half of the 4 pixel pen lies outside it, so the
        // ring covers 1 to 237 and stays inside the 238 pixel picture.
        painter.setPen(QPen(Qt::red, 4));
        painter.drawEllipse(QRect(3, 3, 232, 232));
    }
    auto *picture = new QLabel(content);
    picture->setPixmap(QPixmap::fromImage(seal));
    picture->setGeometry(0, -1, 238, 238);
    (new QToolButton(content))->setGeometry(165, 240, 97, 25);
    (new QLineEdit(QStringLiteral("氏"), content))->setGeometry(5, 240, 89, 20);
    (new QPushButton(QStringLiteral("上文字記録"), content))->setGeometry(95, 240, 70, 23);
    (new QLineEdit(QStringLiteral("名"), content))->setGeometry(5, 264, 89, 20);
    (new QPushButton(QStringLiteral("下文字記録"), content))->setGeometry(95, 264, 70, 23);
    (new QCheckBox(QStringLiteral(".09→. 9とする"), content))->setGeometry(8, 288, 129, 17);
    (new QPushButton(QStringLiteral("ﾌｧｲﾙに保存"), content))->setGeometry(165, 264, 97, 23);
    // The scroll area takes ownership of content. It isn't told to resize it, so the 262 x 305
    // pixels set above stay, and scroll bars appear when the viewport is smaller.
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    auto *status = new QStatusBar;
    status->showMessage(QStringLiteral("日付などを記録後、記録ください"));
    column->addWidget(status);
    window.setCentralWidget(client);
    window.resize(274, 406);
    // Must exist before show(), or the first paint event could pass unseen. Declared after the
    // window, it is also destroyed before it.
    FirstPaintReporter reporter(&window);
    window.show();
    return app.exec();
}
