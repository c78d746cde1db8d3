#include "app/statusline.h"
#include "mainwindowfixture.h"

#include "export/bmp.h"
#include "export/formats.h"
#include "platform/fontcoverage.h"

#include <QAction>
#include <QClipboard>
#include <QMimeData>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QAbstractItemView>
#include <QApplication>

namespace {

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void click(QPushButton *b) { QTest::mouseClick(b, Qt::LeftButton); }

int redIn(const QImage &p, int l, int t, int r, int b) { return countColour(p, kRed, l, t, r, b); }

} // namespace

TEST_F(MainWindowTest, ViewShowsThePicturePixelForPixelOneRowUp) {
    start();
    EXPECT_EQ(sealView()->geometry(), QRect(0, -1, 238, 238));
    EXPECT_EQ(sealView()->cursor().shape(), Qt::CrossCursor);
    const QImage shown = sealView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawn = picture().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == drawn);
}

TEST_F(MainWindowTest, ThreeButtonsStampASeal) {
    if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
        GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    start();
    const QImage blank = picture().copy();
    click(stampDateButton());
    click(stampUpperButton());
    click(stampLowerButton());
    const QImage &p = picture();
    EXPECT_GT(redIn(p, 16, 86, 223, 151), redIn(blank, 16, 86, 223, 151) + 300) << "date in the band";
    EXPECT_GT(redIn(p, 84, 15, 158, 79), 100) << "氏 above the band";
    EXPECT_GT(redIn(p, 82, 159, 157, 222), 100) << "名 below the band";
    EXPECT_TRUE(boxes.boxes.empty());
    // The view shows the new picture after the handlers return.
    QTest::qWait(10);
    const QImage shown = sealView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == p.convertToFormat(QImage::Format_RGB32));
}

TEST_F(MainWindowTest, RefusedTextShowsTheMessage) {
    start();
    for (const QString &text : {QString(), QStringLiteral("ﾃｽﾄ"), QStringLiteral("氏名氏名氏名")}) {
        boxes.boxes.clear();
        lowerTextEdit()->setText(text);
        click(stampLowerButton());
        ASSERT_EQ(boxes.boxes.size(), 1u) << text.toStdString();
        EXPECT_EQ(boxes.boxes[0].kind, platform::BoxKind::Message);
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("入力ミスですよ")) << "no final period on the app's own box";
        EXPECT_EQ(boxes.boxes[0].caption, platform::applicationTitle());
        EXPECT_EQ(lowerTextEdit()->text(), text) << "the field keeps its text";
    }
}

TEST_F(MainWindowTest, LongDateDoesNotHang) {
    start();
    dateEdit()->setText(QString(1'000'000, QLatin1Char('0')));
    click(stampDateButton());
    EXPECT_EQ(canvas().fontPoints(), 1);
}

// ---- Signature ----

TEST_F(MainWindowTest, StrokeStateTable) {
    start();
    const QImage before = picture().copy();
    // Idle moves only report the position.
    moveTo({120, 57});
    EXPECT_EQ(statusBar()->panelText(2), QStringLiteral("120:57"));
    EXPECT_TRUE(picture() == before);

    // A press and a release without a move draw nothing.
    press({60, 120});
    EXPECT_TRUE(sealView()->isDrawing());
    release({60, 120});
    EXPECT_FALSE(sealView()->isDrawing());
    EXPECT_TRUE(picture() == before);

    // A stroke: black and 1 pixel wide before any stamp.
    press({40, 110});
    moveTo({80, 110});
    moveTo({80, 130});
    release({90, 140});
    const QImage &p = picture();
    EXPECT_EQ(countColour(p, kBlack, 40, 110, 80, 111), 40);
    EXPECT_EQ(countColour(p, kBlack, 80, 110, 81, 130), 20);
    EXPECT_EQ(rgbAt(p, 80, 130), kWhite) << "no segment to the release point";
    EXPECT_EQ(countColour(p, kBlack, 0, 0, 238, 238), 60);
    EXPECT_EQ(canvas().penPos(), QPoint(90, 140));
    moveTo({100, 100});
    EXPECT_EQ(countColour(p, kBlack, 0, 0, 238, 238), 60);
}

TEST_F(MainWindowTest, StrokesUseThePenTheLastStampLeft) {
    start();
    const struct {
        const char *button;
        const char16_t *upper;
        QRgb colour;
        int rows;
    } cases[] = {
        {nullptr, nullptr, kBlack, 1},
        {"stampDateButton", nullptr, kRed, 4},
        {"stampUpperButton", u"ﾃｽﾄﾃｽﾄ", kRed, 3},
    };
    // The stroke's rows in one column, beside what was there (the ring).
    const auto rowsOf = [&](QRgb colour) {
        int rows = 0;
        for (int y = 220; y < 236; ++y)
            rows += rgbAt(picture(), 115, y) == colour;
        return rows;
    };
    for (const auto &c : cases) {
        if (c.upper)
            upperTextEdit()->setText(QString::fromUtf16(c.upper));
        if (c.button)
            click(child<QPushButton>(c.button));
        const int before = rowsOf(c.colour);
        // A horizontal stroke below the lower field, where no stamp writes.
        press({100, 228});
        moveTo({130, 228});
        release({130, 228});
        EXPECT_EQ(rgbAt(picture(), 115, 228), c.colour);
        const int rows = rowsOf(c.colour) - before;
        EXPECT_EQ(rows, c.rows);
        // Take the stroke back for the next case; the pen stays as the stamp left it.
        action("undoAction")->trigger();
    }
}

TEST_F(MainWindowTest, StrokeLeavingThePictureIsClippedAndEndsOnReleaseAnywhere) {
    start();
    press({50, 120});
    moveTo({-5, 120});
    EXPECT_EQ(statusBar()->panelText(2), QStringLiteral("-5:120"));
    moveTo({-5, 250});
    EXPECT_EQ(statusBar()->panelText(2), QStringLiteral("-5:250"));
    moveTo({60, 200});
    release({300, 300});
    EXPECT_FALSE(sealView()->isDrawing());
    const QImage &p = picture();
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
        EXPECT_FALSE(sealView()->isDrawing());
        const int ink = countColour(picture(), kBlack, 0, 0, 238, 238);
        moveTo({100, 100});
        moveTo({150, 120});
        EXPECT_EQ(countColour(picture(), kBlack, 0, 0, 238, 238), ink) << "no drawing without a button";
    }
    // A move that arrives with no button held never draws, even if a release was lost.
    sendMouse(QEvent::MouseButtonPress, {10, 200}, Qt::LeftButton, Qt::LeftButton);
    sendMouse(QEvent::MouseMove, {40, 200}, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(sealView()->isDrawing());
    EXPECT_EQ(countColour(picture(), kBlack, 10, 200, 40, 201), 0);
}

TEST_F(MainWindowTest, SecondButtonDuringAStroke) {
    start();
    press({30, 225});
    press({30, 225}, Qt::RightButton); // changes nothing
    moveTo({60, 225});
    release({60, 225}, Qt::RightButton); // either release ends the stroke
    EXPECT_FALSE(sealView()->isDrawing());
    moveTo({90, 225});
    release({90, 225});
    EXPECT_EQ(countColour(picture(), kBlack, 30, 225, 60, 226), 30);
    EXPECT_EQ(countColour(picture(), kBlack, 60, 225, 91, 226), 0);
}

TEST_F(MainWindowTest, DoubleClickSecondPressIsAPress) {
    start();
    QTest::mouseDClick(sealView(), Qt::LeftButton, {}, QPoint(70, 225));
    EXPECT_TRUE(sealView()->isDrawing());
    moveTo({80, 225});
    release({80, 225});
    EXPECT_EQ(countColour(picture(), kBlack, 70, 225, 80, 226), 10);
}

// ---- Status bar ----

TEST_F(MainWindowTest, StatusBarPanels) {
    start();
    EXPECT_EQ(statusBar()->height(), 21);
    EXPECT_EQ(statusBar()->font(), QApplication::font("QStatusBar"));
    EXPECT_TRUE(statusBar()->panelText(2).isEmpty());
    // At the normal size the bar is narrower than panel 0.
    EXPECT_LT(statusBar()->width(), 300);
    maximise();
    EXPECT_EQ(statusBar()->partRect(1).right() + 1 + 2, 370); // part ends at 370 (with its gap)
    EXPECT_EQ(statusBar()->partRect(2).right() + 1, statusBar()->width());
}

TEST_F(MainWindowTest, SwatchShowsPenColourOnBrushColourAtTheNextRepaint) {
    start();
    maximise();
    auto swatch = [&] {
        const QRect r = statusBar()->drawRect(1);
        const QImage img = statusBar()->grab(r).toImage();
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
    click(stampDateButton()); // the pen turns red
    std::tie(black, red) = swatch(); // a repaint
    EXPECT_EQ(black, 0);
    EXPECT_GT(red, 10);
    const QImage img = statusBar()->grab(statusBar()->drawRect(1)).toImage();
    EXPECT_EQ(rgbAt(img, 1, 1), kWhite) << "the brush colour fills the panel";
}

TEST_F(MainWindowTest, HintsFollowThePointer) {
    start();
    auto panel0 = [&] { return statusBar()->panelText(0); };
    QTest::mouseMove(stampDateButton());
    EXPECT_EQ(panel0(), QStringLiteral("左の日付でよければ押下してください"));
    QTest::mouseMove(dateStyleBox());
    EXPECT_EQ(panel0(), QString());
    QTest::mouseMove(sealView(), QPoint(100, 100));
    EXPECT_EQ(panel0(), QStringLiteral("日付などを記録後、記録ください"));
    QTest::mouseMove(upperTextEdit());
    EXPECT_EQ(panel0(), QStringLiteral("半角2,4,6,8,10文字、漢字１から５文字"));
    QTest::mouseMove(saveButton());
    EXPECT_EQ(panel0(), QStringLiteral("OutLookExpressの添付ファイルとして利用できます"));
    // The empty part of the scroll box passes on to parents without a hint.
    QTest::mouseMove(scrollArea()->widget(), QPoint(200, 300));
    EXPECT_EQ(panel0(), QString());
    EXPECT_EQ(stampDateButton()->toolTip(), QStringLiteral("ここを押すと、日付が記録できます"));
    EXPECT_EQ(dateStyleBox()->toolTip(), QString());
}

TEST_F(MainWindowTest, HintEmptiesWhenThePointerLeavesTheApplication) {
    start();
    QTest::mouseMove(stampDateButton());
    ASSERT_FALSE(statusBar()->panelText(0).isEmpty());
    // Leave events from the button out to the window, as when the pointer leaves it.
    for (QWidget *w = stampDateButton(); w; w = w->parentWidget()) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
    }
    EXPECT_EQ(statusBar()->panelText(0), QString());
}

TEST_F(MainWindowTest, MenuItemHints) {
    start();
    QMenu *fileMenu = action("alwaysOnTopAction")->menu() ? nullptr : menuBar()->actions().at(0)->menu();
    ASSERT_NE(fileMenu, nullptr);
    fileMenu->popup(form->mapToGlobal(QPoint(0, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fileMenu));
    fileMenu->setActiveAction(action("exitAction"));
    EXPECT_EQ(statusBar()->panelText(0), QStringLiteral("このｱﾌﾟﾘｹｰｼｮﾝを終了します"));
    fileMenu->setActiveAction(action("alwaysOnTopAction"));
    EXPECT_EQ(statusBar()->panelText(0), QString());
    QMenu *helpMenu = child<QMenu>("helpMenu");
    fileMenu->hide();
    helpMenu->popup(form->mapToGlobal(QPoint(0, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(helpMenu));
    helpMenu->setActiveAction(action("aboutAction"));
    EXPECT_EQ(statusBar()->panelText(0), QStringLiteral("ﾌﾟﾛｸﾞﾗﾑの情報を表示します"));
    helpMenu->hide();
}

// A menu opened from the bar reports its items through the bar as well.
TEST_F(MainWindowTest, MenuItemHintsThroughTheMenuBar) {
    start();
    QMenuBar *bar = menuBar();
    QMenu *fileMenu = bar->actions().at(0)->menu();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions().at(0)).center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fileMenu));
    QTest::mouseMove(fileMenu, fileMenu->actionGeometry(action("exitAction")).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileMenu->activeAction() == action("exitAction"); }));
    EXPECT_EQ(statusBar()->panelText(0), QStringLiteral("このｱﾌﾟﾘｹｰｼｮﾝを終了します"));
    // The keyboard: up to the item without a hint, and back.
    QTest::keyClick(fileMenu, Qt::Key_Up);
    EXPECT_EQ(fileMenu->activeAction(), action("addToSealBookAction"));
    EXPECT_EQ(statusBar()->panelText(0), QStringLiteral("今の文字、日付の書式、直径とｻｲﾝを名前を付けて印影帳に残します"));
    QTest::keyClick(fileMenu, Qt::Key_Up);
    EXPECT_EQ(fileMenu->activeAction(), action("stampPdfAction"));
    EXPECT_EQ(statusBar()->panelText(0), QStringLiteral("PDFを開き、ﾍﾟｰｼﾞに印影を実寸で押します"));
    QTest::keyClick(fileMenu, Qt::Key_Up);
    EXPECT_EQ(fileMenu->activeAction(), action("outputSizeAction"));
    EXPECT_EQ(statusBar()->panelText(0), QStringLiteral("PNG,SVG,PDFの印影の直径と解像度を決めます"));
    QTest::keyClick(fileMenu, Qt::Key_Up);
    QTest::keyClick(fileMenu, Qt::Key_Up); // past 名前を付けて保存 and 上書き保存
    QTest::keyClick(fileMenu, Qt::Key_Up);
    EXPECT_EQ(fileMenu->activeAction(), action("alwaysOnTopAction"));
    EXPECT_EQ(statusBar()->panelText(0), QString());
    QTest::keyClick(fileMenu, Qt::Key_Up); // round to the last item
    EXPECT_EQ(statusBar()->panelText(0), QStringLiteral("このｱﾌﾟﾘｹｰｼｮﾝを終了します"));
    QTest::keyClick(fileMenu, Qt::Key_Escape);
}

// The window's order of stops, none of them invisible: from the start focus
// into the scroll box first, then around through the bar above.
TEST_F(MainWindowTest, TabOrder) {
    start();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), scrollArea());
    QWidget *const expected[] = {upperTextEdit(), stampUpperButton(), lowerTextEdit(),
                                 stampLowerButton(), zeroSuppressBox(), saveButton(),
                                 dateEdit(), stampDateButton(), dateStyleBox(),
                                 upperTextEdit()};
    for (QWidget *w : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        EXPECT_TRUE(focus == w || (focus && focus->parentWidget() == w))
            << (focus ? focus->objectName().toStdString() : "none") << " instead of " << w->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, StyleListRowsAreTwelvePixelsHigh) {
    start();
    QAbstractItemView *view = dateStyleBox()->view();
    for (int row = 0; row < dateStyleBox()->count(); ++row)
        EXPECT_EQ(view->sizeHintForRow(row), 12) << row;
}

// Undo, redo and a fresh seal from the keys and the menu: each stamp press and
// each stroke is one step, and undo gives back the pen the next stroke uses.
TEST_F(MainWindowTest, UndoRedoAndAFreshSeal) {
    start();
    const QImage blank = picture().copy();
    EXPECT_FALSE(action("undoAction")->isEnabled());
    EXPECT_FALSE(action("redoAction")->isEnabled());

    QTest::mouseClick(stampDateButton(), Qt::LeftButton);
    const QImage dated = picture().copy();
    EXPECT_EQ(canvas().penColor(), QColor(255, 0, 0));
    press({40, 200});
    moveTo({60, 210});
    moveTo({90, 190});
    release({90, 190});
    const QImage signed_ = picture().copy();
    EXPECT_FALSE(signed_ == dated);
    ASSERT_TRUE(action("undoAction")->isEnabled());

    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(picture() == dated) << "the stroke, press to release, is one step";
    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(picture() == blank);
    EXPECT_EQ(canvas().penColor(), QColor(Qt::black)) << "the pen before the stamp";
    EXPECT_EQ(canvas().penWidth(), 1);
    EXPECT_FALSE(action("undoAction")->isEnabled());

    QTest::keyClick(form.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(picture() == dated);
    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(picture() == signed_);
    EXPECT_FALSE(action("redoAction")->isEnabled());

    // A refused text is a step too: it wiped its field.
    upperTextEdit()->setText(QStringLiteral("abc"));
    QTest::mouseClick(stampUpperButton(), Qt::LeftButton);
    EXPECT_EQ(boxes.messages().size(), 1);
    action("undoAction")->trigger();
    EXPECT_TRUE(picture() == signed_);

    // A fresh seal, itself undoable.
    QTest::keyClick(form.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(picture() == blank);
    EXPECT_EQ(canvas().penColor(), QColor(Qt::black));
    action("undoAction")->trigger();
    EXPECT_TRUE(picture() == signed_);
    EXPECT_EQ(canvas().penColor(), QColor(255, 0, 0));
    // The view shows what the picture holds.
    const QImage shown = sealView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == picture().convertToFormat(QImage::Format_RGB32));
}

TEST_F(MainWindowTest, EditMenuOrderAndHints) {
    start();
    QMenu *edit = menuBar()->actions().at(1)->menu();
    QStringList items;
    for (QAction *a : edit->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"元に戻す(&U)", "やり直し(&R)", "新しい印影(&N)", "", "ｺﾋﾟｰ(&C)", "透過ｺﾋﾟｰ(&T)"}));
    edit->popup(form->mapToGlobal(QPoint(0, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit));
    edit->setActiveAction(action("newSealAction"));
    EXPECT_EQ(statusBar()->panelText(0), QStringLiteral("白紙の印影から始めます"));
    edit->hide();
}

// The edit menu names the step it takes back or does again. A save while a
// stroke is still drawn (a key pressed during the drag) ends the stroke
// first, so the file has it and it is one step.
TEST_F(MainWindowTest, UndoNamesItsStepAndASaveEndsTheStrokeInProgress) {
    start();
    click(stampDateButton());
    EXPECT_EQ(action("undoAction")->text(), QStringLiteral("元に戻す(&U) 日付記録"));
    const QString path = dir.filePath(QStringLiteral("live.png"));
    saveTargets.push_back(SaveTarget{path, exporting::SealFormat::Png});
    action("saveAsAction")->trigger();
    press({40, 200});
    moveTo({80, 200});
    saveButton()->click(); // ﾌｧｲﾙに保存 from the keyboard, mid-drag
    EXPECT_FALSE(sealView()->isDrawing());
    EXPECT_EQ(action("undoAction")->text(), QStringLiteral("元に戻す(&U) サイン"));
    QImage png;
    ASSERT_TRUE(png.load(path));
    const double scale = exporting::OutputSize().scaleAt(exporting::OutputSize().dpi);
    const QColor ink = png.pixelColor(qRound(60.5 * scale), qRound(200.5 * scale));
    EXPECT_GT(ink.alpha(), 100) << "the stroke is in the file";
    EXPECT_LT(ink.green(), 100) << "in the date's red";
    moveTo({120, 200});
    release({120, 200});
    // Past the round end of the 4 pixel pen, the rest of the drag draws nothing.
    EXPECT_EQ(countColour(picture(), kRed, 84, 196, 120, 205), 0);

    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(action("undoAction")->text(), QStringLiteral("元に戻す(&U) 日付記録"));
    EXPECT_EQ(action("redoAction")->text(), QStringLiteral("やり直し(&R) サイン"));
}

// The keys a desktop user expects: Ctrl+C copies the seal unless a text
// field has the focus (which keeps its own Ctrl+C), Ctrl+S saves as the
// ﾌｧｲﾙに保存 button does, Enter in a field presses its stamp button, and
// the menus show the keys.
TEST_F(MainWindowTest, KeysForCopySaveAndStamps) {
    start();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    QTest::keyClick(form.get(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(clipboard->mimeData()->hasImage()) << "no text field has the focus";
    EXPECT_TRUE(clipboard->image().convertToFormat(QImage::Format_RGB32) == picture().convertToFormat(QImage::Format_RGB32));

    upperTextEdit()->setFocus();
    upperTextEdit()->setText(QStringLiteral("経理"));
    upperTextEdit()->selectAll();
    QTest::keyClick(upperTextEdit(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("経理")) << "the field copies its own text";

    const struct {
        const char *field;
        QRect where; // the stamp's area
    } fields[] = {{"dateEdit", {16, 90, 207, 60}}, {"upperTextEdit", {84, 15, 74, 64}}, {"lowerTextEdit", {82, 159, 75, 63}}};
    for (const auto &f : fields) {
        const int before = countColour(picture(), kRed, f.where.left(), f.where.top(), f.where.right() + 1, f.where.bottom() + 1);
        QLineEdit *edit = child<QLineEdit>(f.field);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_GT(countColour(picture(), kRed, f.where.left(), f.where.top(), f.where.right() + 1, f.where.bottom() + 1),
                  before + 50)
            << f.field;
    }
    EXPECT_TRUE(boxes.boxes.empty());

    const QString target = dir.filePath(QStringLiteral("keys.BMP"));
    saveAnswers.push_back(target);
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(readAll(target), exporting::encodeSealBmp(picture()));
    QFile::remove(target);
    action("saveAction")->trigger();
    EXPECT_TRUE(QFile::exists(target)) << "the menu item saves to the same file unasked";
    EXPECT_EQ(dialogShown, 1);

    EXPECT_EQ(action("copyAction")->shortcut(), QKeySequence(QKeySequence::Copy));
    EXPECT_EQ(action("saveAction")->shortcut(), QKeySequence(QKeySequence::Save));
    EXPECT_EQ(action("saveAction")->text(), QStringLiteral("上書き保存(&S)"));
}

// Zoom: 表示 shows the seal larger or smaller, one picture pixel a square;
// strokes land on the picture pixel under the pointer, the picture itself
// stays 238 × 238, and the controls below the seal move down with it.
TEST_F(MainWindowTest, ZoomShowsTheSameSealLarger) {
    start();
    QStringList items;
    for (QAction *a : child<QMenu>("viewMenu")->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"拡大(&I)", "縮小(&O)", "等倍(&A)", "実寸(&R)"}));
    const QPoint fieldAt = upperTextEdit()->pos();
    click(stampDateButton());
    QTest::keyClick(form.get(), Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(form.get(), Qt::Key_Plus, Qt::ControlModifier);
    ASSERT_EQ(sealView()->zoom(), 2);
    EXPECT_EQ(sealView()->size(), QSize(476, 476));
    EXPECT_EQ(upperTextEdit()->pos(), fieldAt + QPoint(0, 238)) << "below the seal, not under it";
    EXPECT_EQ(picture().size(), QSize(238, 238));

    const QImage shown = sealView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const QPoint p : {QPoint(119, 3), QPoint(60, 120), QPoint(119, 82)})
        EXPECT_EQ(shown.pixel(p * 2 + QPoint(1, 1)) & 0xFFFFFF, rgbAt(picture(), p.x(), p.y()));

    // A stroke at zoom 2 from (80, 440) to (160, 440) is picture row 220, columns 40 to 80.
    press({80, 440});
    moveTo({160, 440});
    EXPECT_EQ(statusBar()->panelText(2), QStringLiteral("80:220"));
    release({160, 440});
    EXPECT_GE(countColour(picture(), kRed, 44, 218, 76, 223), 32 * 4) << "the date's 4 pixel red pen";

    QTest::keyClick(form.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(sealView()->zoom(), 1.5);
    QTest::keyClick(form.get(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(sealView()->zoom(), 1);
    EXPECT_EQ(upperTextEdit()->pos(), fieldAt);
    EXPECT_TRUE(sealView()->grab().toImage().convertToFormat(QImage::Format_RGB32) ==
                picture().convertToFormat(QImage::Format_RGB32));

    // 実寸: the ring as wide on the screen as the output diameter.
    action("realSizeAction")->trigger();
    const double perMm = form->screen()->physicalDotsPerInchX() / 25.4;
    EXPECT_NEAR(sealView()->zoom() * 233, 18 * perMm, 0.5);
}

// A name the seal's face lacks (𠮷 is not in the IPA faces) is drawn from
// another installed Japanese face; a character no installed face has is
// refused with a message that names it, and nothing is drawn.
TEST_F(MainWindowTest, CharactersTheFaceLacksComeFromAnotherFaceOrAreRefused) {
#ifdef Q_OS_WIN
    if (platform::installedFontsHave(U'𠮷') != true)
        GTEST_SKIP() << "no face here has 𠮷 (the Windows package ships the IPA faces only)";
#endif
    ASSERT_EQ(platform::installedFontsHave(U'𠮷'), std::optional<bool>(true)) << "fonts-noto-cjk is not installed";
    start();
    upperTextEdit()->setText(QStringLiteral("𠮷田"));
    click(stampUpperButton());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_GT(countColour(picture(), kRed, 84, 15, 158, 79), 100);

    const QImage before = picture().copy();
    const int steps = form->document().undoStack().count();
    const QString unknown = QStringLiteral("山") + QString::fromUcs4(U"\U0010FFFD");
    for (const char *field : {"dateEdit", "lowerTextEdit"}) {
        boxes.boxes.clear();
        child<QLineEdit>(field)->setText(unknown);
        QTest::keyClick(child<QLineEdit>(field), Qt::Key_Return);
        ASSERT_EQ(boxes.messages().size(), 1) << field;
        EXPECT_EQ(boxes.messages()[0], QStringLiteral("「%1」(U+10FFFD) を描けるフォントがありません").arg(unknown.mid(1)));
    }
    EXPECT_TRUE(picture() == before) << "nothing drawn";
    EXPECT_EQ(form->document().undoStack().count(), steps) << "no step";
}

// Every control stays in view at every zoom step: the window grows with the
// seal as far as the screen allows, the view scrolls beyond that, and 等倍
// gives back the fixed size.
TEST_F(MainWindowTest, ZoomKeepsEveryControlInView) {
    start();
    const QSize fixed = form->size();
    const QPoint placed = form->pos();
    const QRect free = form->screen()->availableGeometry();
    QScrollArea *area = child<QScrollArea>("scrollArea");
    const QList<QWidget *> controls = {upperTextEdit(), stampUpperButton(), lowerTextEdit(), stampLowerButton(),
                                       child<QCheckBox>("zeroSuppressBox"), child<QToolButton>("copyButton"),
                                       child<QPushButton>("saveButton")};
    // In view: inside the scroll area's viewport as it is scrolled now.
    auto inView = [&](QWidget *w) {
        const QRect shown(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
        return area->viewport()->rect().contains(shown);
    };
    for (int step = 0; step < 6; ++step) { // 1.5, 2, 3, 4, 6, 8
        QTest::keyClick(form.get(), Qt::Key_Plus, Qt::ControlModifier);
        QApplication::processEvents();
        SCOPED_TRACE(sealView()->zoom());
        EXPECT_TRUE(free.contains(form->frameGeometry())) << "the window stays on the screen";
        const bool roomLeft = form->frameGeometry().height() < free.height() - 1 &&
                              form->frameGeometry().width() < free.width() - 1;
        for (QWidget *w : controls) {
            if (roomLeft) {
                EXPECT_TRUE(inView(w)) << w->objectName().toStdString() << " in view without scrolling";
            } else {
                // The whole control (ensureWidgetVisible shows a field's caret only).
                const QRect at(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
                area->ensureVisible(at.center().x(), at.center().y(), w->width() / 2 + 1, w->height() / 2 + 1);
                EXPECT_TRUE(inView(w)) << w->objectName().toStdString() << " scrolled into view";
            }
        }
    }
    EXPECT_GT(form->height(), fixed.height());
    QTest::keyClick(form.get(), Qt::Key_0, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(form->size(), fixed) << "等倍 gives back the fixed size";
    EXPECT_EQ(form->pos(), placed) << "and the place the window had";
    for (QWidget *w : controls)
        EXPECT_TRUE(inView(w)) << w->objectName().toStdString();
}

// Ctrl+N then Ctrl+Z brings the seal back wherever the caret is: a field
// with nothing of its own to undo passes the keys on; one that has typing to
// undo takes them first, and the menu always acts on the seal.
TEST_F(MainWindowTest, UndoFollowsTheUserFromEveryField) {
    start();
    click(stampDateButton());
    const QImage dated = picture();
    for (const char *name : {"dateEdit", "upperTextEdit", "lowerTextEdit"}) {
        SCOPED_TRACE(name);
        QLineEdit *field = child<QLineEdit>(name);
        field->setFocus();
        field->setModified(false);
        QTest::keyClick(field, Qt::Key_N, Qt::ControlModifier);
        ASSERT_FALSE(picture() == dated) << "Ctrl+N cleared the seal";
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(picture() == dated) << "Ctrl+Z in the field brought it back";
        QTest::keyClick(field, Qt::Key_Y, Qt::ControlModifier);
        EXPECT_FALSE(picture() == dated) << "Ctrl+Y in the field cleared it again";
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(picture() == dated);

        // Typing is the field's to take back first.
        const QString before = field->text();
        QTest::keyClicks(field, QStringLiteral("x"));
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(field->text(), before) << "the field's own undo";
        EXPECT_TRUE(picture() == dated);
        action("newSealAction")->trigger();
        action("undoAction")->trigger();
        EXPECT_TRUE(picture() == dated) << "the menu acts on the seal";
    }
}

// On a scaled screen the seal at 等倍 is drawn at the screen's own pixels:
// its ring is as wide as ever in the window's units, and its edges are
// smoothed, not the picture's pixels enlarged into steps. The picture stays
// 238 pixels.
TEST_F(MainWindowTest, ScaledScreensShowACrispSeal) {
    start();
    click(stampDateButton());
    for (const double ratio : {1.25, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        QImage shown(QSize(238, 238) * ratio, QImage::Format_RGB32);
        shown.setDevicePixelRatio(ratio);
        shown.fill(Qt::white);
        sealView()->render(&shown);
        // Only what the window shows: the picture's own colours enlarged
        // would have no shades between red and white.
        int shades = 0, red = 0;
        int left = shown.width(), right = -1;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
                    ++red;
                    if (y == shown.height() / 2) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                } else if (c.red() > 200 && c.green() > 60 && c.green() < 230) {
                    ++shades;
                }
            }
        EXPECT_GT(shades, red / 20) << "smoothed edges";
        EXPECT_NEAR((right - left + 1) / ratio, 233, 2) << "the ring as wide as at 100 %";
        EXPECT_EQ(picture().size(), QSize(238, 238));
    }
}
