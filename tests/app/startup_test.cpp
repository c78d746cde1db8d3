#include "mainwindowfixture.h"

#include "app/appsetup.h"
#include "app/placement.h"
#include "platform/fontcoverage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QToolButton>

#include <memory>

TEST_F(MainWindowTest, FirstStartWithNoSettings) {
    MainWindow &f = start();
    EXPECT_EQ(f.pos(), QPoint(10, 10));
    EXPECT_EQ(f.frameGeometry().size(), QSize(274, 406));
    EXPECT_EQ(f.windowTitle(), QStringLiteral("SEALDAY  Ver" SEALDAY_VERSION));
    EXPECT_EQ(dateLine().zeroSuppress(), 0);
    EXPECT_FALSE(zeroSuppressBox()->isChecked());
    EXPECT_EQ(dateStyleBox()->currentIndex(), 0);
    EXPECT_EQ(dateStyleBox()->currentText(), QStringLiteral("00.09.30ﾀｲﾌﾟ"));
    EXPECT_EQ(dateEdit()->text(), QStringLiteral("00.09.30"));
    EXPECT_EQ(upperTextEdit()->text(), QStringLiteral("氏"));
    EXPECT_EQ(lowerTextEdit()->text(), QStringLiteral("名"));
    EXPECT_EQ(exportActions().rememberedFolder(), QStringLiteral("/opt/sealday/bin"));
    EXPECT_FALSE(sealView()->isDrawing());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(QFile::exists(settingsPath())) << "nothing is written before the close";
    EXPECT_FALSE(dateEdit()->hasFocus() || upperTextEdit()->hasFocus() || lowerTextEdit()->hasFocus());

    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(settingsText(), QStringLiteral("[Locate]\nTop=10\nLeft=10\n\n[File]\nIniDir=/opt/sealday/bin\n\n"
                                             "[Name]\nMiddle=0\nUp=氏\nDown=名\n\n[Check]\nCheck1=0\n"));
}

TEST_F(MainWindowTest, StoredValuesAreRestored) {
    seedSettings("[Locate]\nTop=120\nLeft=-3000\n[Check]\nCheck1=1\n[Name]\nMiddle=2\nUp=髙橋\nDown=ﾃｽﾄ\n"
                 "[File]\nIniDir=/srv/seals/\n");
    MainWindow &f = start();
    // A title bar off every screen comes back to the nearest place in view.
    EXPECT_EQ(f.pos(), QPoint(QGuiApplication::primaryScreen()->availableGeometry().left(), 120));
    EXPECT_TRUE(zeroSuppressBox()->isChecked());
    EXPECT_EQ(dateLine().zeroSuppress(), 1);
    EXPECT_EQ(dateStyleBox()->currentIndex(), 2);
    EXPECT_EQ(dateEdit()->text(), QStringLiteral("H12. 9.30"));
    EXPECT_EQ(upperTextEdit()->text(), QStringLiteral("髙橋"));
    EXPECT_EQ(lowerTextEdit()->text(), QStringLiteral("ﾃｽﾄ"));
    EXPECT_EQ(exportActions().rememberedFolder(), QStringLiteral("/srv/seals"));
}

TEST_F(MainWindowTest, StoredCheckValues) {
    const struct {
        const char *stored;
        bool checked;
        int flag;
        const char *date;
    } cases[] = {{"2", true, 2, "00.09.30"}, {"abc", false, 0, "00.09.30"}, {"0", false, 0, "00.09.30"},
                 {"1", true, 1, "00. 9.30"}};
    for (const auto &c : cases) {
        seedSettings(QByteArray("[Check]\nCheck1=") + c.stored + "\n");
        start();
        EXPECT_EQ(zeroSuppressBox()->isChecked(), c.checked) << c.stored;
        EXPECT_EQ(dateLine().zeroSuppress(), c.flag) << c.stored;
        EXPECT_EQ(dateEdit()->text(), QString::fromLatin1(c.date)) << c.stored;
        ASSERT_TRUE(closeWindow());
        EXPECT_EQ(stored("Check", "Check1"), QString::number(c.flag)) << "written back unchanged";
    }
}

TEST_F(MainWindowTest, StoredDateStyles) {
    const struct {
        const char *stored;
        int index;
        const char *comboText, *date, *error, *writtenBack;
    } cases[] = {
        {"0", 0, "00.09.30ﾀｲﾌﾟ", "00.09.30", nullptr, "0"},
        {"1", 1, "2000.09.30ﾀｲﾌﾟ", "2000.09.30", nullptr, "1"},
        {"3", 3, "R1.05.01ﾀｲﾌﾟ", "H12.09.30", nullptr, "3"}, // the era of the day
        {"03", 3, "R1.05.01ﾀｲﾌﾟ", "H12.09.30", nullptr, "3"},
        {"01", 1, "2000.09.30ﾀｲﾌﾟ", "2000.09.30", nullptr, "1"},
        // No item's index (typed text in the box stores -1): the first style,
        // never the layout's "Edit1" and "ComboBox1".
        {"-1", 0, "00.09.30ﾀｲﾌﾟ", "00.09.30", nullptr, "0"},
        {"7", 0, "00.09.30ﾀｲﾌﾟ", "00.09.30", nullptr, "0"},
        {"", 0, "00.09.30ﾀｲﾌﾟ", "00.09.30", "'' は整数ではありません.", "0"},
        {"x1", 0, "00.09.30ﾀｲﾌﾟ", "00.09.30", "'x1' は整数ではありません.", "0"},
    };
    for (const auto &c : cases) {
        boxes.boxes.clear();
        seedSettings(QByteArray("[Name]\nMiddle=") + c.stored + "\n");
        start();
        const auto label = testing::Message() << "Middle=" << c.stored;
        EXPECT_EQ(dateStyleBox()->currentIndex(), c.index) << label;
        EXPECT_EQ(dateStyleBox()->currentText(), QString::fromUtf8(c.comboText)) << label;
        EXPECT_EQ(dateEdit()->text(), QString::fromLatin1(c.date)) << label;
        EXPECT_EQ(boxes.errors(), c.error ? QStringList{QString::fromUtf8(c.error)} : QStringList{}) << label;
        if (c.error) {
            EXPECT_EQ(boxes.boxes.front().caption, platform::applicationTitle());
        }
        // Steps before the failing one took effect.
        EXPECT_EQ(upperTextEdit()->text(), QStringLiteral("氏")) << label;
        ASSERT_TRUE(closeWindow());
        EXPECT_EQ(stored("Name", "Middle"), QString::fromLatin1(c.writtenBack)) << label;
    }
}

TEST_F(MainWindowTest, ValueOfAnotherTypeEndsTheStartAtItsStep) {
    seedSettings("[Locate]\nTop=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\n)\nLeft=40\n[Name]\nUp=上\n");
    MainWindow &f = start();
    EXPECT_EQ(boxes.errors(), QStringList{QStringLiteral("'Top' のデータ型が不正です.")});
    EXPECT_EQ(f.pos(), QPoint(385, 199));
    EXPECT_EQ(f.centralWidget()->size(), QSize(454, 363)) << "the client area below the menu bar";
    // The fields the start did not reach hold the defaults, not the layout's placeholders.
    EXPECT_EQ(dateEdit()->text(), QStringLiteral("00.09.30"));
    EXPECT_EQ(upperTextEdit()->text(), QStringLiteral("氏"));
    EXPECT_EQ(lowerTextEdit()->text(), QStringLiteral("名"));
    EXPECT_EQ(dateStyleBox()->currentIndex(), 0);
    EXPECT_EQ(dateStyleBox()->currentText(), QStringLiteral("00.09.30ﾀｲﾌﾟ"));
    EXPECT_TRUE(zeroSuppressBox()->isChecked());
    EXPECT_EQ(dateLine().zeroSuppress(), 0);
    EXPECT_TRUE(exportActions().rememberedFolder().isEmpty());

    // The close rewrites every value as text, so the next start reads cleanly.
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored("Locate", "Top"), QStringLiteral("199"));
    EXPECT_EQ(stored("Name", "Up"), QStringLiteral("氏"));
    EXPECT_EQ(stored("Name", "Middle"), QStringLiteral("0"));
    boxes.boxes.clear();
    start();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(form->pos(), QPoint(385, 199));
}

TEST_F(MainWindowTest, TextsRoundTripThroughTheSettings) {
    const QString up = QStringLiteral(" 髙橋, \"=;#\\ ");
    const QString down = QStringLiteral("@ﾃｽﾄ　");
    start();
    upperTextEdit()->setText(up);
    lowerTextEdit()->setText(down);
    form->move(33, 44);
    ASSERT_TRUE(closeWindow());
    start();
    EXPECT_EQ(upperTextEdit()->text(), up);
    EXPECT_EQ(lowerTextEdit()->text(), down);
    EXPECT_EQ(form->pos(), QPoint(33, 44));
}

TEST_F(MainWindowTest, FailedSettingsWriteKeepsTheWindowOpen) {
    start();
    // Put a file where the settings folder must be: no write can succeed.
    QDir(QFileInfo(settingsPath()).absolutePath()).removeRecursively();
    QFile blocker(QFileInfo(settingsPath()).absolutePath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_FALSE(closeWindow());
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(boxes.errors().size(), 1);
    EXPECT_TRUE(boxes.errors()[0].startsWith(QStringLiteral("キー Locate の作成に失敗しました\n"))) << boxes.errors()[0].toStdString();
    EXPECT_TRUE(boxes.errors()[0].contains(shown(settingsPath()))) << boxes.errors()[0].toStdString();

    // Once the folder can be made, the next close runs the whole query again.
    QFile::remove(blocker.fileName());
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(stored("Check", "Check1"), QStringLiteral("0"));
}

TEST_F(MainWindowTest, DateStyleAndCheckBoxRewriteTheDate) {
    start();
    dateEdit()->setText(QStringLiteral("00. 9.3O"));
    // Down in the style box picks the next item, as a user's choice does.
    dateStyleBox()->setFocus();
    QTest::keyClick(dateStyleBox(), Qt::Key_Down);
    EXPECT_EQ(dateStyleBox()->currentIndex(), 1);
    EXPECT_EQ(dateEdit()->text(), QStringLiteral("2000.09.30")) << "the user's edit is replaced";

    QTest::mouseClick(zeroSuppressBox(), Qt::LeftButton, {}, QPoint(5, zeroSuppressBox()->height() / 2));
    EXPECT_EQ(dateLine().zeroSuppress(), 1);
    EXPECT_EQ(dateEdit()->text(), QStringLiteral("2000. 9.30"));

    today = QDate(2023, 1, 5); // the date is read at every trigger
    QTest::keyClick(dateStyleBox(), Qt::Key_Down);
    EXPECT_EQ(dateEdit()->text(), QStringLiteral("H35. 1. 5"));
    EXPECT_EQ(dateLine().baseDateText(), QStringLiteral("2023/ 1/ 5"));
    // The era item: the day's own era, here 令和.
    QTest::keyClick(dateStyleBox(), Qt::Key_Down);
    EXPECT_EQ(dateStyleBox()->currentIndex(), 3);
    EXPECT_EQ(dateEdit()->text(), QStringLiteral("R5. 1. 5"));
    today = QDate(2019, 4, 30);
    QTest::mouseClick(zeroSuppressBox(), Qt::LeftButton, {}, QPoint(5, zeroSuppressBox()->height() / 2));
    EXPECT_EQ(dateEdit()->text(), QStringLiteral("H31.04.30"));
    QTest::mouseClick(zeroSuppressBox(), Qt::LeftButton, {}, QPoint(5, zeroSuppressBox()->height() / 2));
    today = QDate(2023, 1, 5);

    // Typing into the style box selects no item and leaves the date alone.
    dateEdit()->setText(QStringLiteral("hand made"));
    QTest::keyClicks(dateStyleBox()->lineEdit(), QStringLiteral("x"));
    EXPECT_EQ(dateStyleBox()->currentIndex(), -1);
    EXPECT_TRUE(dateStyleBox()->currentText().endsWith(QLatin1Char('x')));
    EXPECT_EQ(dateEdit()->text(), QStringLiteral("hand made"));
    QTest::mouseClick(zeroSuppressBox(), Qt::LeftButton, {}, QPoint(5, zeroSuppressBox()->height() / 2));
    EXPECT_EQ(dateLine().zeroSuppress(), 0);
    EXPECT_EQ(dateEdit()->text(), QStringLiteral("hand made"));

    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored("Name", "Middle"), QStringLiteral("-1"));
}

TEST_F(MainWindowTest, ClosingMaximisedStoresTheMaximisedPlace) {
    seedSettings("[Locate]\nTop=50\nLeft=60\n");
    start();
    maximise();
    const QPoint maximised = form->pos();
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored("Locate", "Top"), QString::number(maximised.y()));
    EXPECT_EQ(stored("Locate", "Left"), QString::number(maximised.x()));
    start();
    EXPECT_EQ(form->pos(), maximised);
    EXPECT_EQ(form->frameGeometry().size(), QSize(274, 406));
}

// Positions on a screen are kept to the pixel; a title bar that would be off
// every screen (a monitor unplugged, a hand-edited value) comes back whole
// into the nearest screen, and that place is what the close stores.
TEST(WindowPlacementTest, OnlyUnreachablePositionsMove) {
    const QList<QRect> twoScreens = {QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)};
    const QSize outer(274, 406);
    const struct {
        QPoint stored, opened;
    } cases[] = {
        {{10, 10}, {10, 10}},               // the first start's default
        {{2000, 300}, {2000, 300}},         // on the second screen
        {{-200, 50}, {-200, 50}},           // partly off, the title bar reachable
        {{1250, 500}, {1250, 500}},         // across both screens
        {{3300, 300}, {2926, 300}},         // right of everything: the second screen's edge
        {{100, -300}, {100, 0}},            // above
        {{100, 1050}, {100, 618}},          // below the first screen only
        {{-5000, 5000}, {0, 618}},          // far off: the nearest corner
        {{-1000000, 1000000}, {0, 618}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reachablePosition(c.stored, outer, twoScreens), c.opened) << c.stored.x() << "," << c.stored.y();
    // The monitor it was on is gone.
    EXPECT_EQ(reachablePosition({2000, 300}, outer, {QRect(0, 0, 1280, 1024)}), QPoint(1006, 300));
}

TEST_F(MainWindowTest, StoredPositionOffEveryScreenIsBroughtBackAndStored) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    seedSettings(QByteArray("[Locate]\nTop=10\nLeft=") + QByteArray::number(screen.right() + 1000) + "\n");
    MainWindow &f = start();
    EXPECT_EQ(f.pos(), QPoint(screen.right() + 1 - MainWindow::kOuterWidth, 10));
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored("Locate", "Left"), QString::number(screen.right() + 1 - MainWindow::kOuterWidth));

    seedSettings("[Locate]\nTop=40\nLeft=50\n");
    EXPECT_EQ(start().pos(), QPoint(50, 40)) << "a position on the screen is kept exactly";
}

// Every date style's text is seen whole in the date field: nothing scrolls
// out at the left when the caret goes to the end.
TEST_F(MainWindowTest, EveryDateStyleFitsTheDateField) {
    today = QDate(2026, 12, 16);
    start();
    for (int style = 0; style < dateStyleBox()->count(); ++style) {
        dateStyleBox()->setCurrentIndex(style);
        dateStyleBox()->activated(style);
        QLineEdit *edit = dateEdit();
        edit->setCursorPosition(0);
        const QImage atStart = edit->grab().toImage();
        edit->setCursorPosition(int(edit->text().size()));
        EXPECT_TRUE(edit->grab().toImage() == atStart) << edit->text().toStdString();
    }
}

// The window's texts are drawn whole in the window's own faces, whatever the
// desktop's language: a face found by a name of one locale only made the
// copy button's label ｸﾘｯ…ｰﾄﾞへ under a Japanese one.
TEST_F(MainWindowTest, EveryLabelIsWholeInTheWindowsFaces) {
    MainWindow &f = start();
    const QString mincho = platform::installedFamily(QStringLiteral("IPAPMincho"));
    if (mincho.isEmpty())
        GTEST_SKIP() << "fonts-ipafont-mincho is not installed";
    EXPECT_EQ(QFontInfo(dateEdit()->font()).family(), mincho);
    int checked = 0;
    for (QAbstractButton *button : f.findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || button->text().isEmpty() || qobject_cast<QToolButton *>(button))
            continue;
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect text = button->style()->subElementRect(
            qobject_cast<QCheckBox *>(button) ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, button);
        const int needed = button->fontMetrics().horizontalAdvance(QString(button->text()).remove(QLatin1Char('&')));
        EXPECT_LE(needed, text.width()) << button->objectName().toStdString() << " " << button->text().toStdString() << " in "
                                        << QFontInfo(button->font()).family().toStdString();
        ++checked;
    }
    EXPECT_GE(checked, 5);

    // The copy button's label beside its icon, drawn whole in Fusion and in
    // the Windows style, which sets the label further in (it was cut to
    // ｸﾘｯ…ｰﾄﾞへ there): as much ink, as far right, in both.
    auto *copy = f.findChild<QToolButton *>(QStringLiteral("copyButton"));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->text(), QStringLiteral("ｸﾘｯﾌﾟﾎﾞｰﾄﾞへ"));
    struct Ink {
        int pixels = 0, right = 0;
    };
    const auto textInk = [&](const char *base) {
        std::unique_ptr<QStyle> style(makeAppStyle(QStyleFactory::create(QString::fromLatin1(base))));
        copy->setStyle(style.get());
        const QImage drawn = copy->grab().toImage();
        copy->setStyle(nullptr);
        Ink ink; // right of the icon, inside the frame
        for (int y = 3; y < drawn.height() - 3; ++y) {
            for (int x = copy->iconSize().width() + 6; x < drawn.width() - 3; ++x) {
                if (qGray(drawn.pixel(x, y)) < 150) {
                    ++ink.pixels;
                    ink.right = std::max(ink.right, x);
                }
            }
        }
        return ink;
    };
    const Ink fusion = textInk("Fusion"), windows = textInk("Windows");
    EXPECT_GT(fusion.pixels, 30);
    EXPECT_NEAR(windows.pixels, fusion.pixels, fusion.pixels / 10) << "the label is cut in the Windows style";
    EXPECT_NEAR(windows.right, fusion.right, 1);
}
