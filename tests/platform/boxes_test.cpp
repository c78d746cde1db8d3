/*
 * Opens the application's modal boxes for real and checks what the user would see. whileShown()
 * queues a reader and then lets the box block; the box's own event loop runs the reader, which
 * copies the box's looks into a Seen and clicks the button. The tests compare that copy after the
 * box is gone.
 */
#include "platform/apptitle.h"
#include "platform/boxes.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

namespace {

struct Seen {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title, text;
    QStringList buttons;
    QPoint centre;
    int width = 0;
};

// Shows a box for real and reads it while it waits for its OK.
Seen whileShown(const std::function<void()> &show) {
    Seen seen;
    // Queued before show(), which returns only once the box is closed. The reference to seen holds
    // because the timer fires while this function still waits.
    QTimer::singleShot(0, [&seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.icon = box->icon();
        seen.title = box->windowTitle();
        seen.text = box->text();
        for (QAbstractButton *b : box->buttons())
            seen.buttons << b->text();
        seen.centre = box->geometry().center();
        seen.width = box->width();
        box->buttons().front()->click();
    });
    show();
    return seen;
}

} // namespace

TEST(Boxes, ErrorBoxHasTheStopIconOneOkAndTheFinalPeriod) {
    const Seen seen = whileShown([] { platform::showErrorBox(QStringLiteral("ストリームへの書き込みエラー")); });
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.title, platform::applicationTitle());
    EXPECT_EQ(seen.text, QStringLiteral("ストリームへの書き込みエラー."));
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
}

TEST(Boxes, MessageBoxHasNoIconAndIsCentredOnTheScreen) {
    const Seen seen = whileShown([] { platform::showMessageBox(QStringLiteral("入力ミスですよ")); });
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.title, platform::applicationTitle());
    EXPECT_EQ(seen.text, QStringLiteral("入力ミスですよ"));
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    // The horizontal and vertical offsets are added: 2 pixels off each way passes, 3 and 2 does
    // not.
    EXPECT_LE((seen.centre - screenCentre).manhattanLength(), 4);
    // Room for the caption and the title bar's buttons, though the text is short.
    EXPECT_GE(seen.width, QFontMetrics(QApplication::font()).horizontalAdvance(seen.title) + 150);
}
