#include "app/statusline.h"
#include "mainwindowfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QAbstractItemView>
#include <QApplication>

namespace {

void click(QPushButton *b) { QTest::mouseClick(b, Qt::LeftButton); }

int redIn(const QImage &p, int l, int t, int r, int b) { return countColour(p, kRed, l, t, r, b); }

} // namespace

TEST_F(MainWindowTest, ViewShowsThePicturePixelForPixelOneRowUp) {
    start();
    EXPECT_EQ(form->m_sealView->geometry(), QRect(0, -1, 238, 238));
    EXPECT_EQ(form->m_sealView->cursor().shape(), Qt::CrossCursor);
    const QImage shown = form->m_sealView->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = form->sealPicture().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == picture);
}

TEST_F(MainWindowTest, ThreeButtonsStampASeal) {
    if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
        GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    start();
    const QImage blank = form->sealPicture().copy();
    click(form->m_stampDateButton);
    click(form->m_stampUpperButton);
    click(form->m_stampLowerButton);
    const QImage &p = form->sealPicture();
    EXPECT_GT(redIn(p, 16, 86, 223, 151), redIn(blank, 16, 86, 223, 151) + 300) << "date in the band";
    EXPECT_GT(redIn(p, 84, 15, 158, 79), 100) << "氏 above the band";
    EXPECT_GT(redIn(p, 82, 159, 157, 222), 100) << "名 below the band";
    EXPECT_TRUE(boxes.boxes.empty());
    // The view shows the new picture after the handlers return.
    QTest::qWait(10);
    const QImage shown = form->m_sealView->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == p.convertToFormat(QImage::Format_RGB32));
}

TEST_F(MainWindowTest, RefusedTextShowsTheMessage) {
    start();
    for (const QString &text : {QString(), QStringLiteral("ﾃｽﾄ"), QStringLiteral("氏名氏名氏名")}) {
        boxes.boxes.clear();
        form->m_lowerTextEdit->setText(text);
        click(form->m_stampLowerButton);
        ASSERT_EQ(boxes.boxes.size(), 1u) << text.toStdString();
        EXPECT_EQ(boxes.boxes[0].kind, platform::BoxKind::Message);
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("入力ミスですよ")) << "no final period on the app's own box";
        EXPECT_EQ(boxes.boxes[0].caption, platform::applicationTitle());
        EXPECT_EQ(form->m_lowerTextEdit->text(), text) << "the field keeps its text";
    }
}

TEST_F(MainWindowTest, LongDateDoesNotHang) {
    start();
    form->m_dateEdit->setText(QString(1'000'000, QLatin1Char('0')));
    click(form->m_stampDateButton);
    EXPECT_EQ(form->canvas().fontPoints(), 1);
}

// ---- Signature ----

TEST_F(MainWindowTest, StrokeStateTable) {
    start();
    const QImage before = form->sealPicture().copy();
    // Idle moves only report the position.
    moveTo({120, 57});
    EXPECT_EQ(form->m_statusBar->panelText(2), QStringLiteral("120:57"));
    EXPECT_TRUE(form->sealPicture() == before);

    // A press and a release without a move draw nothing.
    press({60, 120});
    EXPECT_TRUE(form->m_drawing);
    release({60, 120});
    EXPECT_FALSE(form->m_drawing);
    EXPECT_TRUE(form->sealPicture() == before);

    // A stroke: black and 1 pixel wide before any stamp.
    press({40, 110});
    moveTo({80, 110});
    moveTo({80, 130});
    release({90, 140});
    const QImage &p = form->sealPicture();
    EXPECT_EQ(countColour(p, kBlack, 40, 110, 80, 111), 40);
    EXPECT_EQ(countColour(p, kBlack, 80, 110, 81, 130), 20);
    EXPECT_EQ(rgbAt(p, 80, 130), kWhite) << "no segment to the release point";
    EXPECT_EQ(countColour(p, kBlack, 0, 0, 238, 238), 60);
    EXPECT_EQ(form->canvas().penPos(), QPoint(90, 140));
    moveTo({100, 100});
    EXPECT_EQ(countColour(p, kBlack, 0, 0, 238, 238), 60);
}

TEST_F(MainWindowTest, StrokesUseThePenTheLastStampLeft) {
    start();
    const struct {
        QPushButton *MainWindow::*button;
        const char16_t *upper;
        QRgb colour;
        int rows;
    } cases[] = {
        {nullptr, nullptr, kBlack, 1},
        {&MainWindow::m_stampDateButton, nullptr, kRed, 4},
        {&MainWindow::m_stampUpperButton, u"ﾃｽﾄﾃｽﾄ", kRed, 3},
    };
    for (const auto &c : cases) {
        if (c.upper)
            form->m_upperTextEdit->setText(QString::fromUtf16(c.upper));
        if (c.button)
            click(form.get()->*c.button);
        // A horizontal stroke below the lower field, where no stamp writes.
        press({100, 228});
        moveTo({130, 228});
        release({130, 228});
        EXPECT_EQ(rgbAt(form->sealPicture(), 115, 228), c.colour);
        int rows = 0;
        for (int y = 220; y < 236; ++y)
            rows += rgbAt(form->sealPicture(), 115, y) == c.colour;
        EXPECT_EQ(rows, c.rows);
        // Clean the area for the next case.
        form->canvas().eraseRect(90, 220, 140, 236);
    }
}

TEST_F(MainWindowTest, StrokeLeavingThePictureIsClippedAndEndsOnReleaseAnywhere) {
    start();
    press({50, 120});
    moveTo({-5, 120});
    EXPECT_EQ(form->m_statusBar->panelText(2), QStringLiteral("-5:120"));
    moveTo({-5, 250});
    EXPECT_EQ(form->m_statusBar->panelText(2), QStringLiteral("-5:250"));
    moveTo({60, 200});
    release({300, 300});
    EXPECT_FALSE(form->m_drawing);
    const QImage &p = form->sealPicture();
    EXPECT_EQ(countColour(p, kBlack, 0, 120, 50, 121), 50) << "drawn up to the left edge";
    EXPECT_GT(countColour(p, kBlack, 0, 200, 61, 238), 10) << "the way back in is drawn";
    const int ink = countColour(p, kBlack, 0, 0, 238, 238);
    moveTo({100, 100});
    moveTo({150, 100});
    EXPECT_EQ(countColour(p, kBlack, 0, 0, 238, 238), ink);
}

TEST_F(MainWindowTest, EveryButtonEndsItsStrokeWhereverReleased) {
    start();
    for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
        press({50, 50}, b);
        moveTo({-10, -10});
        release({-10, -10}, b);
        EXPECT_FALSE(form->m_drawing);
        const int ink = countColour(form->sealPicture(), kBlack, 0, 0, 238, 238);
        moveTo({100, 100});
        moveTo({150, 120});
        EXPECT_EQ(countColour(form->sealPicture(), kBlack, 0, 0, 238, 238), ink) << "no drawing without a button";
    }
    // A move that arrives with no button held never draws, even if a release was lost.
    form->startStroke(Qt::LeftButton, 10, 200);
    form->continueStroke(Qt::NoButton, 40, 200);
    EXPECT_FALSE(form->m_drawing);
    EXPECT_EQ(countColour(form->sealPicture(), kBlack, 10, 200, 40, 201), 0);
}

TEST_F(MainWindowTest, SecondButtonDuringAStroke) {
    start();
    press({30, 225});
    press({30, 225}, Qt::RightButton); // changes nothing
    moveTo({60, 225});
    release({60, 225}, Qt::RightButton); // either release ends the stroke
    EXPECT_FALSE(form->m_drawing);
    moveTo({90, 225});
    release({90, 225});
    EXPECT_EQ(countColour(form->sealPicture(), kBlack, 30, 225, 60, 226), 30);
    EXPECT_EQ(countColour(form->sealPicture(), kBlack, 60, 225, 91, 226), 0);
}

TEST_F(MainWindowTest, DoubleClickSecondPressIsAPress) {
    start();
    QTest::mouseDClick(form->m_sealView, Qt::LeftButton, {}, QPoint(70, 225));
    EXPECT_TRUE(form->m_drawing);
    moveTo({80, 225});
    release({80, 225});
    EXPECT_EQ(countColour(form->sealPicture(), kBlack, 70, 225, 80, 226), 10);
}

// ---- Status bar ----

TEST_F(MainWindowTest, StatusBarPanels) {
    start();
    EXPECT_EQ(form->m_statusBar->height(), 21);
    EXPECT_EQ(form->m_statusBar->font(), QApplication::font("QStatusBar"));
    EXPECT_TRUE(form->m_statusBar->panelText(2).isEmpty());
    // At the normal size the bar is narrower than panel 0.
    EXPECT_LT(form->m_statusBar->width(), 300);
    maximise();
    EXPECT_EQ(form->m_statusBar->partRect(1).right() + 1 + 2, 370); // part ends at 370 (with its gap)
    EXPECT_EQ(form->m_statusBar->partRect(2).right() + 1, form->m_statusBar->width());
}

TEST_F(MainWindowTest, SwatchShowsPenColourOnBrushColourAtTheNextRepaint) {
    start();
    maximise();
    auto swatch = [&] {
        const QRect r = form->m_statusBar->drawRect(1);
        const QImage img = form->m_statusBar->grab(r).toImage();
        // Text may be smoothed: count dark and reddish pixels.
        int dark = 0, reddish = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                dark += c.red() < 110 && c.green() < 110 && c.blue() < 110;
                reddish += c.red() > 180 && c.green() < 110 && c.blue() < 110;
            }
        return std::pair{dark, reddish};
    };
    auto [black, red] = swatch();
    EXPECT_GT(black, 10);
    EXPECT_EQ(red, 0);
    click(form->m_stampDateButton); // the pen turns red
    std::tie(black, red) = swatch(); // a repaint
    EXPECT_EQ(black, 0);
    EXPECT_GT(red, 10);
    const QImage img = form->m_statusBar->grab(form->m_statusBar->drawRect(1)).toImage();
    EXPECT_EQ(rgbAt(img, 1, 1), kWhite) << "the brush colour fills the panel";
}

TEST_F(MainWindowTest, HintsFollowThePointer) {
    start();
    auto panel0 = [&] { return form->m_statusBar->panelText(0); };
    QTest::mouseMove(form->m_stampDateButton);
    EXPECT_EQ(panel0(), QStringLiteral("左の日付でよければ押下してください"));
    QTest::mouseMove(form->m_dateStyleBox);
    EXPECT_EQ(panel0(), QString());
    QTest::mouseMove(form->m_sealView, QPoint(100, 100));
    EXPECT_EQ(panel0(), QStringLiteral("日付などを記録後、記録ください"));
    QTest::mouseMove(form->m_upperTextEdit);
    EXPECT_EQ(panel0(), QStringLiteral("半角2,4,6,8,10文字、漢字１から５文字"));
    QTest::mouseMove(form->m_saveButton);
    EXPECT_EQ(panel0(), QStringLiteral("OutLookExpressの添付ファイルとして利用できます"));
    // The empty part of the scroll box passes on to parents without a hint.
    QTest::mouseMove(form->m_scrollArea->widget(), QPoint(200, 300));
    EXPECT_EQ(panel0(), QString());
    EXPECT_EQ(form->m_stampDateButton->toolTip(), QStringLiteral("ここを押すと、日付が記録できます"));
    EXPECT_EQ(form->m_dateStyleBox->toolTip(), QString());
}

TEST_F(MainWindowTest, HintEmptiesWhenThePointerLeavesTheApplication) {
    start();
    QTest::mouseMove(form->m_stampDateButton);
    ASSERT_FALSE(form->m_statusBar->panelText(0).isEmpty());
    // Leave events from the button out to the window, as when the pointer leaves it.
    for (QWidget *w = form->m_stampDateButton; w; w = w->parentWidget()) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
    }
    EXPECT_EQ(form->m_statusBar->panelText(0), QString());
}

TEST_F(MainWindowTest, MenuItemHints) {
    start();
    QMenu *fileMenu = form->m_alwaysOnTopAction->menu() ? nullptr : form->m_menuBar->actions().at(0)->menu();
    ASSERT_NE(fileMenu, nullptr);
    fileMenu->popup(form->mapToGlobal(QPoint(0, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fileMenu));
    fileMenu->setActiveAction(form->m_exitAction);
    EXPECT_EQ(form->m_statusBar->panelText(0), QStringLiteral("このｱﾌﾟﾘｹｰｼｮﾝを終了します"));
    fileMenu->setActiveAction(form->m_alwaysOnTopAction);
    EXPECT_EQ(form->m_statusBar->panelText(0), QString());
    QMenu *helpMenu = form->m_menuBar->actions().at(2)->menu();
    fileMenu->hide();
    helpMenu->popup(form->mapToGlobal(QPoint(0, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(helpMenu));
    helpMenu->setActiveAction(form->m_aboutAction);
    EXPECT_EQ(form->m_statusBar->panelText(0), QStringLiteral("ﾌﾟﾛｸﾞﾗﾑの情報を表示します"));
    helpMenu->hide();
}

// A menu opened from the bar reports its items through the bar as well.
TEST_F(MainWindowTest, MenuItemHintsThroughTheMenuBar) {
    start();
    QMenuBar *bar = form->m_menuBar;
    QMenu *fileMenu = bar->actions().at(0)->menu();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions().at(0)).center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fileMenu));
    QTest::mouseMove(fileMenu, fileMenu->actionGeometry(form->m_exitAction).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileMenu->activeAction() == form->m_exitAction; }));
    EXPECT_EQ(form->m_statusBar->panelText(0), QStringLiteral("このｱﾌﾟﾘｹｰｼｮﾝを終了します"));
    // The keyboard: up to the item without a hint, and back.
    QTest::keyClick(fileMenu, Qt::Key_Up);
    EXPECT_EQ(fileMenu->activeAction(), form->m_outputSizeAction);
    EXPECT_EQ(form->m_statusBar->panelText(0), QStringLiteral("PNG,SVG,PDFの印影の直径と解像度を決めます"));
    QTest::keyClick(fileMenu, Qt::Key_Up);
    QTest::keyClick(fileMenu, Qt::Key_Up);
    EXPECT_EQ(fileMenu->activeAction(), form->m_alwaysOnTopAction);
    EXPECT_EQ(form->m_statusBar->panelText(0), QString());
    QTest::keyClick(fileMenu, Qt::Key_Up); // round to the last item
    EXPECT_EQ(form->m_statusBar->panelText(0), QStringLiteral("このｱﾌﾟﾘｹｰｼｮﾝを終了します"));
    QTest::keyClick(fileMenu, Qt::Key_Escape);
}

// The window's order of stops, none of them invisible: from the start focus
// into the scroll box first, then around through the bar above.
TEST_F(MainWindowTest, TabOrder) {
    start();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), form->m_scrollArea);
    QWidget *const expected[] = {form->m_upperTextEdit, form->m_stampUpperButton, form->m_lowerTextEdit,
                                 form->m_stampLowerButton, form->m_zeroSuppressBox, form->m_saveButton,
                                 form->m_dateEdit, form->m_stampDateButton, form->m_dateStyleBox,
                                 form->m_upperTextEdit};
    for (QWidget *w : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        EXPECT_TRUE(focus == w || (focus && focus->parentWidget() == w))
            << (focus ? focus->objectName().toStdString() : "none") << " instead of " << w->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, StyleListRowsAreTwelvePixelsHigh) {
    start();
    QAbstractItemView *view = form->m_dateStyleBox->view();
    for (int row = 0; row < form->m_dateStyleBox->count(); ++row)
        EXPECT_EQ(view->sizeHintForRow(row), 12) << row;
}

// Undo, redo and a fresh seal from the keys and the menu: each stamp press and
// each stroke is one step, and undo gives back the pen the next stroke uses.
TEST_F(MainWindowTest, UndoRedoAndAFreshSeal) {
    start();
    const QImage blank = form->sealPicture().copy();
    EXPECT_FALSE(form->m_undoAction->isEnabled());
    EXPECT_FALSE(form->m_redoAction->isEnabled());

    QTest::mouseClick(form->m_stampDateButton, Qt::LeftButton);
    const QImage dated = form->sealPicture().copy();
    EXPECT_EQ(form->canvas().penColor(), QColor(255, 0, 0));
    press({40, 200});
    moveTo({60, 210});
    moveTo({90, 190});
    release({90, 190});
    const QImage signed_ = form->sealPicture().copy();
    EXPECT_FALSE(signed_ == dated);
    ASSERT_TRUE(form->m_undoAction->isEnabled());

    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(form->sealPicture() == dated) << "the stroke, press to release, is one step";
    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(form->sealPicture() == blank);
    EXPECT_EQ(form->canvas().penColor(), QColor(Qt::black)) << "the pen before the stamp";
    EXPECT_EQ(form->canvas().penWidth(), 1);
    EXPECT_FALSE(form->m_undoAction->isEnabled());

    QTest::keyClick(form.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(form->sealPicture() == dated);
    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(form->sealPicture() == signed_);
    EXPECT_FALSE(form->m_redoAction->isEnabled());

    // A refused text is a step too: it wiped its field.
    form->m_upperTextEdit->setText(QStringLiteral("abc"));
    QTest::mouseClick(form->m_stampUpperButton, Qt::LeftButton);
    EXPECT_EQ(boxes.messages().size(), 1);
    form->m_undoAction->trigger();
    EXPECT_TRUE(form->sealPicture() == signed_);

    // A fresh seal, itself undoable.
    QTest::keyClick(form.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(form->sealPicture() == blank);
    EXPECT_EQ(form->canvas().penColor(), QColor(Qt::black));
    form->m_undoAction->trigger();
    EXPECT_TRUE(form->sealPicture() == signed_);
    EXPECT_EQ(form->canvas().penColor(), QColor(255, 0, 0));
    // The view shows what the picture holds.
    const QImage shown = form->m_sealView->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == form->sealPicture().convertToFormat(QImage::Format_RGB32));
}

TEST_F(MainWindowTest, EditMenuOrderAndHints) {
    start();
    QMenu *edit = form->m_menuBar->actions().at(1)->menu();
    QStringList items;
    for (QAction *a : edit->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"元に戻す(&U)", "やり直し(&R)", "新しい印影(&N)", "", "ｺﾋﾟｰ(&C)", "透過ｺﾋﾟｰ(&T)"}));
    edit->popup(form->mapToGlobal(QPoint(0, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit));
    edit->setActiveAction(form->m_newSealAction);
    EXPECT_EQ(form->m_statusBar->panelText(0), QStringLiteral("白紙の印影から始めます"));
    edit->hide();
}
