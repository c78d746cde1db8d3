#include "app/aboutbox.h"
#include "mainformfixture.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

TEST_F(MainFormTest, AlwaysOnTopTwiceStaysOnTopInPlace) {
    start();
    for (bool maximised : {false, true}) {
        if (maximised) {
            maximise();
        }
        const QRect frame = form->frameGeometry();
        const Qt::WindowStates state = form->windowState();
        const WId native = form->winId();
        for (int i = 0; i < 2; ++i) {
            form->K1->trigger();
            EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_TRUE(form->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
            EXPECT_EQ(form->frameGeometry(), frame);
            EXPECT_EQ(form->windowState(), state);
            EXPECT_TRUE(form->isVisible());
            EXPECT_EQ(form->winId(), native) << "the native window is kept";
        }
    }
    EXPECT_FALSE(form->K1->isCheckable());
}

TEST_F(MainFormTest, ExitRunsTheCloseQuery) {
    start();
    form->Edit2->setText(QStringLiteral("終"));
    form->FileExitItem->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(stored("Name", "Up"), QStringLiteral("終"));
}

namespace {

// Runs `act` while the about box is shown and returns its modal result.
int showAboutAnd(TMainForm &f, const std::function<void(TAboutBox &)> &act) {
    QTimer::singleShot(0, &f, [&f, act] {
        (void)QTest::qWaitForWindowExposed(f.AboutBox);
        act(*f.AboutBox);
    });
    f.HelpAboutItem->trigger();
    return f.AboutBox->result();
}

} // namespace

TEST_F(MainFormTest, AboutBoxClosesWithOkEnterAndTheCloseBoxButNotEscape) {
    start();
    EXPECT_EQ(showAboutAnd(*form, [](TAboutBox &box) { QTest::mouseClick(box.OKButton, Qt::LeftButton); }), 1);

    EXPECT_EQ(showAboutAnd(*form, [](TAboutBox &box) { QTest::keyClick(&box, Qt::Key_Return); }), 1);
    EXPECT_EQ(showAboutAnd(*form, [](TAboutBox &box) { box.close(); }), 2);
    bool stillShown = false;
    EXPECT_EQ(showAboutAnd(*form,
                           [&](TAboutBox &box) {
                               QTest::keyClick(&box, Qt::Key_Escape);
                               stillShown = box.isVisible();
                               EXPECT_EQ(box.focusWidget(), box.OKButton);
                               QTest::keyClick(box.OKButton, Qt::Key_Space);
                           }),
              1);
    EXPECT_TRUE(stillShown);
}

TEST_F(MainFormTest, AboutBoxLayoutAndPlace) {
    start();
    TAboutBox &box = form->AboutBoxInstance();
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.windowTitle(), QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    EXPECT_EQ(box.size(), QSize(294, 214));
    EXPECT_EQ(box.ProductName->text(), QStringLiteral("SEALDAY"));
    EXPECT_EQ(box.Version->text(), QStringLiteral("Version 1.1"));
    EXPECT_EQ(box.OKButton->geometry(), QRect(118, 175, 64, 33));
    EXPECT_TRUE(box.OKButton->isDefault());
    // The three maker labels each fit on one line within their width.
    const std::pair<QLabel *, int> makers[] = {{box.Label1, 141}, {box.Label2, 182}, {box.Notice, 211}};
    for (const auto &[label, width] : makers) {
        EXPECT_FALSE(label->text().isEmpty());
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), width) << label->text().toStdString();
    }

    QPoint first, second;
    showAboutAnd(*form, [&](TAboutBox &b) {
        first = b.frameGeometry().topLeft();
        EXPECT_EQ(QApplication::activeModalWidget(), &b) << "the main window waits";
        const QPoint moved = b.pos() + QPoint(40, 30);
        b.move(moved);
        EXPECT_TRUE(QTest::qWaitFor([&] { return b.pos() == moved; }));
        second = b.frameGeometry().topLeft();
        b.OKButton->click();
    });
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(first.x(), std::max(0, (screen.width() - box.frameGeometry().width()) / 2));
    EXPECT_EQ(first.y(), std::max(0, (screen.height() - box.frameGeometry().height()) / 2));
    QPoint third;
    showAboutAnd(*form, [&](TAboutBox &b) {
        third = b.frameGeometry().topLeft();
        b.OKButton->click();
    });
    EXPECT_EQ(third, second) << "opens where the user left it";
}
