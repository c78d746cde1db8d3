/*
 * Checks the main window's commands by triggering their actions, found by object name, on the
 * window the fixture's start() opens. The about box is modal, so its tests hand their steps to
 * showAboutAnd, which queues them to run while the box is up. The last two tests depend on
 * process-wide state, Qt's translators and the PDF module, so their setup has to come first.
 */
#include "app/aboutdialog.h"
#include "app/appsetup.h"
#include "mainwindowfixture.h"
#include "pdf/module.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QTranslator>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <QWindow>

// The command sets the flag and does not toggle it: the second trigger of each pass finds it on
// and must leave it on. Both passes use one window, so the maximised pass starts with the flag
// set.
TEST_F(MainWindowTest, AlwaysOnTopTwiceStaysOnTopInPlace) {
    start();
    for (bool maximised : {false, true}) {
        if (maximised) {
            maximise();
        }
        const QRect frame = form->frameGeometry();
        const Qt::WindowStates state = form->windowState();
        const WId native = form->winId();
        for (int i = 0; i < 2; ++i) {
            action("alwaysOnTopAction")->trigger();
            EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
            // The widget's flags and the native window's are separate records, so both are
            // checked. QWidget::setWindowFlags hides a shown window, hence the visibility check
            // below.
            EXPECT_TRUE(form->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
            EXPECT_EQ(form->frameGeometry(), frame);
            EXPECT_EQ(form->windowState(), state);
            EXPECT_TRUE(form->isVisible());
            EXPECT_EQ(form->winId(), native) << "the native window is kept";
        }
    }
    EXPECT_FALSE(action("alwaysOnTopAction")->isCheckable());
}

TEST_F(MainWindowTest, ExitRunsTheCloseQuery) {
    start();
    upperTextEdit()->setText(QStringLiteral("終"));
    action("exitAction")->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(stored("Name", "Up"), QStringLiteral("終"));
}

namespace {

QPushButton *okButton(const QDialog &box) { return box.findChild<QPushButton *>(QStringLiteral("okButton")); }
QLabel *label(const QDialog &box, const char *name) { return box.findChild<QLabel *>(QString::fromLatin1(name)); }

// Runs `act` while the about box is shown and returns its modal result.
int showAboutAnd(MainWindow &f, const std::function<void(AboutDialog &)> &act) {
    // Queued before the trigger, because trigger() blocks in the box's modal loop and this step
    // runs inside that loop. `act` has to close the box, or the trigger does not return. The
    // lookup is inside the lambda because the first call has no box yet.
    QTimer::singleShot(0, &f, [&f, act] {
        auto *box = f.findChild<AboutDialog *>(QStringLiteral("aboutDialog"));
        (void)QTest::qWaitForWindowExposed(box);
        act(*box);
    });
    f.findChild<QAction *>(QStringLiteral("aboutAction"))->trigger();
    return f.findChild<AboutDialog *>(QStringLiteral("aboutDialog"))->result();
}

} // namespace

TEST_F(MainWindowTest, AboutBoxClosesWithOkEnterAndTheCloseBoxButNotEscape) {
    start();
    EXPECT_EQ(showAboutAnd(*form, [](AboutDialog &box) { QTest::mouseClick(okButton(box), Qt::LeftButton); }), 1);

    EXPECT_EQ(showAboutAnd(*form, [](AboutDialog &box) { QTest::keyClick(&box, Qt::Key_Return); }), 1);
    // 2 is neither QDialog::Accepted (1) nor QDialog::Rejected (0), so the result tells the close
    // box from OK.
    EXPECT_EQ(showAboutAnd(*form, [](AboutDialog &box) { box.close(); }), 2);
    bool stillShown = false;
    EXPECT_EQ(showAboutAnd(*form,
                           [&](AboutDialog &box) {
                               // Visibility is noted while the loop runs, since the box is hidden
                               // once showAboutAnd returns. Space on OK then ends the loop with
                               // result 1.
                               QTest::keyClick(&box, Qt::Key_Escape);
                               stillShown = box.isVisible();
                               EXPECT_EQ(box.focusWidget(), okButton(box));
                               QTest::keyClick(okButton(box), Qt::Key_Space);
                           }),
              1);
    EXPECT_TRUE(stillShown);
}

TEST_F(MainWindowTest, AboutBoxLayoutAndPlace) {
    start();
    // The box is made when first asked for.
    showAboutAnd(*form, [](AboutDialog &b) { okButton(b)->click(); });
    AboutDialog &box = *form->findChild<AboutDialog *>(QStringLiteral("aboutDialog"));
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.windowTitle(), QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    EXPECT_EQ(box.size(), QSize(294, 214));
    EXPECT_EQ(label(box, "productNameLabel")->text(), QStringLiteral("SEALDAY"));
    EXPECT_EQ(label(box, "versionLabel")->text(), QStringLiteral("Version " SEALDAY_VERSION));
    EXPECT_EQ(okButton(box)->geometry(), QRect(118, 175, 64, 33));
    EXPECT_TRUE(okButton(box)->isDefault());
    // The three maker labels each fit on one line within their width.
    const std::pair<QLabel *, int> makers[] = {{label(box, "webLabel"), 141}, {label(box, "mailLabel"), 182}, {label(box, "noticeLabel"), 211}};
    for (const auto &[label, width] : makers) {
        EXPECT_FALSE(label->text().isEmpty());
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), width) << label->text().toStdString();
    }

    QPoint first, second;
    showAboutAnd(*form, [&](AboutDialog &b) {
        first = b.frameGeometry().topLeft();
        EXPECT_EQ(QApplication::activeModalWidget(), &b) << "the main window waits";
        const QPoint moved = b.pos() + QPoint(40, 30);
        b.move(moved);
        // A window system may apply a move later, so the place is noted only once the new position
        // is reported.
        EXPECT_TRUE(QTest::qWaitFor([&] { return b.pos() == moved; }));
        second = b.frameGeometry().topLeft();
        okButton(b)->click();
    });
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centred on the whole screen, with a negative offset raised to 0: a frame 300 wide gives 250
    // on a screen 800 wide, and on one 200 wide the -50 becomes 0.
    EXPECT_EQ(first.x(), std::max(0, (screen.width() - box.frameGeometry().width()) / 2));
    EXPECT_EQ(first.y(), std::max(0, (screen.height() - box.frameGeometry().height()) / 2));
    QPoint third;
    showAboutAnd(*form, [&](AboutDialog &b) {
        third = b.frameGeometry().topLeft();
        okButton(b)->click();
    });
    EXPECT_EQ(third, second) << "opens where the user left it";
}

// Qt's own texts follow the user's language; the window's own stay as they are.
TEST_F(MainWindowTest, QtTranslationsForAJapaneseUser) {
    QTranslator *translator = installQtTranslations(*qApp, QLocale(QLocale::Japanese, QLocale::Japan));
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
    start();
    EXPECT_EQ(saveButton()->text(), QStringLiteral("ﾌｧｲﾙに保存"));
    // The translator acts on the whole application; left installed, it would change Qt's texts for
    // later tests in this process.
    QCoreApplication::removeTranslator(translator);
    delete translator;
    EXPECT_EQ(installQtTranslations(*qApp, QLocale(QLocale::Swahili)), nullptr);
}

// Without the PDF part (a build without it, or a module that will not
// load), PDFに押印 says so in the command line's words before any file is
// asked for.
TEST_F(MainWindowTest, StampingAPdfWithoutThePdfPartSaysItIsMissing) {
    // Set before unavailableReason() is asked, so the search for the module meets a path without
    // one. No reason given means the part is already loaded, which the variable cannot undo.
    const ScopedEnvironment noModule("SEALDAY_PDF_MODULE", QFile::encodeName(dir.filePath(QStringLiteral("no-such-module"))));
    if (!pdfstamp::unavailableReason())
        GTEST_SKIP() << "this process loaded the PDF part before";
    start();
    action("stampPdfAction")->trigger();
    ASSERT_EQ(boxes.errors().size(), 1);
    EXPECT_TRUE(boxes.errors().front().startsWith(QStringLiteral("PDF を扱う部分（sealday-pdf）を読み込めません")))
        << boxes.errors().front().toStdString();
}
