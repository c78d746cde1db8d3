#include "app/statusline.h"
#include "mainformfixture.h"

#include <QAction>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>

namespace {

void click(QPushButton *b) { QTest::mouseClick(b, Qt::LeftButton); }

int redIn(const QImage &p, int l, int t, int r, int b) { return countColour(p, kRed, l, t, r, b); }

} // namespace

TEST_F(MainFormTest, ViewShowsThePicturePixelForPixelOneRowUp) {
    start();
    EXPECT_EQ(form->Image1->geometry(), QRect(0, -1, 238, 238));
    EXPECT_EQ(form->Image1->cursor().shape(), Qt::CrossCursor);
    const QImage shown = form->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = form->SealPicture().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == picture);
}

TEST_F(MainFormTest, ThreeButtonsStampASeal) {
    if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
        GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    start();
    const QImage blank = form->SealPicture().copy();
    click(form->Button1);
    click(form->Button2);
    click(form->Button3);
    const QImage &p = form->SealPicture();
    EXPECT_GT(redIn(p, 16, 86, 223, 151), redIn(blank, 16, 86, 223, 151) + 300) << "date in the band";
    EXPECT_GT(redIn(p, 84, 15, 158, 79), 100) << "氏 above the band";
    EXPECT_GT(redIn(p, 82, 159, 157, 222), 100) << "名 below the band";
    EXPECT_TRUE(boxes.boxes.empty());
    // The view shows the new picture after the handlers return.
    QTest::qWait(10);
    const QImage shown = form->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == p.convertToFormat(QImage::Format_RGB32));
}

TEST_F(MainFormTest, RefusedTextShowsTheMessage) {
    start();
    for (const QString &text : {QString(), QStringLiteral("ﾃｽﾄ"), QStringLiteral("氏名氏名氏名")}) {
        boxes.boxes.clear();
        form->Edit3->setText(text);
        click(form->Button3);
        ASSERT_EQ(boxes.boxes.size(), 1u) << text.toStdString();
        EXPECT_EQ(boxes.boxes[0].kind, platform::BoxKind::Message);
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("入力ミスですよ")) << "no final period on the app's own box";
        EXPECT_EQ(boxes.boxes[0].caption, platform::applicationTitle());
        EXPECT_EQ(form->Edit3->text(), text) << "the field keeps its text";
    }
}

TEST_F(MainFormTest, LongDateDoesNotHang) {
    start();
    form->Edit1->setText(QString(1'000'000, QLatin1Char('0')));
    click(form->Button1);
    EXPECT_EQ(form->Canvas().FontPoints(), 1);
}

// ---- Signature ----

TEST_F(MainFormTest, StrokeStateTable) {
    start();
    const QImage before = form->SealPicture().copy();
    // Idle moves only report the position.
    moveTo({120, 57});
    EXPECT_EQ(form->StatusLine->panelText(2), QStringLiteral("120:57"));
    EXPECT_TRUE(form->SealPicture() == before);

    // A press and a release without a move draw nothing.
    press({60, 120});
    EXPECT_TRUE(form->Drawing);
    release({60, 120});
    EXPECT_FALSE(form->Drawing);
    EXPECT_TRUE(form->SealPicture() == before);

    // A stroke: black and 1 pixel wide before any stamp.
    press({40, 110});
    moveTo({80, 110});
    moveTo({80, 130});
    release({90, 140});
    const QImage &p = form->SealPicture();
    EXPECT_EQ(countColour(p, kBlack, 40, 110, 80, 111), 40);
    EXPECT_EQ(countColour(p, kBlack, 80, 110, 81, 130), 20);
    EXPECT_EQ(rgbAt(p, 80, 130), kWhite) << "no segment to the release point";
    EXPECT_EQ(countColour(p, kBlack, 0, 0, 238, 238), 60);
    EXPECT_EQ(form->Canvas().PenPos(), QPoint(90, 140));
    moveTo({100, 100});
    EXPECT_EQ(countColour(p, kBlack, 0, 0, 238, 238), 60);
}

TEST_F(MainFormTest, StrokesUseThePenTheLastStampLeft) {
    start();
    const struct {
        QPushButton *TMainForm::*button;
        const char16_t *upper;
        QRgb colour;
        int rows;
    } cases[] = {
        {nullptr, nullptr, kBlack, 1},
        {&TMainForm::Button1, nullptr, kRed, 4},
        {&TMainForm::Button2, u"ﾃｽﾄﾃｽﾄ", kRed, 3},
    };
    for (const auto &c : cases) {
        if (c.upper)
            form->Edit2->setText(QString::fromUtf16(c.upper));
        if (c.button)
            click(form.get()->*c.button);
        // A horizontal stroke below the lower field, where no stamp writes.
        press({100, 228});
        moveTo({130, 228});
        release({130, 228});
        EXPECT_EQ(rgbAt(form->SealPicture(), 115, 228), c.colour);
        int rows = 0;
        for (int y = 220; y < 236; ++y)
            rows += rgbAt(form->SealPicture(), 115, y) == c.colour;
        EXPECT_EQ(rows, c.rows);
        // Clean the area for the next case.
        form->Canvas().EraseRect(90, 220, 140, 236);
    }
}

TEST_F(MainFormTest, StrokeLeavingThePictureIsClippedAndEndsOnReleaseAnywhere) {
    start();
    press({50, 120});
    moveTo({-5, 120});
    EXPECT_EQ(form->StatusLine->panelText(2), QStringLiteral("-5:120"));
    moveTo({-5, 250});
    EXPECT_EQ(form->StatusLine->panelText(2), QStringLiteral("-5:250"));
    moveTo({60, 200});
    release({300, 300});
    EXPECT_FALSE(form->Drawing);
    const QImage &p = form->SealPicture();
    EXPECT_EQ(countColour(p, kBlack, 0, 120, 50, 121), 50) << "drawn up to the left edge";
    EXPECT_GT(countColour(p, kBlack, 0, 200, 61, 238), 10) << "the way back in is drawn";
    const int ink = countColour(p, kBlack, 0, 0, 238, 238);
    moveTo({100, 100});
    moveTo({150, 100});
    EXPECT_EQ(countColour(p, kBlack, 0, 0, 238, 238), ink);
}

TEST_F(MainFormTest, EveryButtonEndsItsStrokeWhereverReleased) {
    start();
    for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
        press({50, 50}, b);
        moveTo({-10, -10});
        release({-10, -10}, b);
        EXPECT_FALSE(form->Drawing);
        const int ink = countColour(form->SealPicture(), kBlack, 0, 0, 238, 238);
        moveTo({100, 100});
        moveTo({150, 120});
        EXPECT_EQ(countColour(form->SealPicture(), kBlack, 0, 0, 238, 238), ink) << "no drawing without a button";
    }
    // A move that arrives with no button held never draws, even if a release was lost.
    form->Image1MouseDown(Qt::LeftButton, 10, 200);
    form->Image1MouseMove(Qt::NoButton, 40, 200);
    EXPECT_FALSE(form->Drawing);
    EXPECT_EQ(countColour(form->SealPicture(), kBlack, 10, 200, 40, 201), 0);
}

TEST_F(MainFormTest, SecondButtonDuringAStroke) {
    start();
    press({30, 225});
    press({30, 225}, Qt::RightButton); // changes nothing
    moveTo({60, 225});
    release({60, 225}, Qt::RightButton); // either release ends the stroke
    EXPECT_FALSE(form->Drawing);
    moveTo({90, 225});
    release({90, 225});
    EXPECT_EQ(countColour(form->SealPicture(), kBlack, 30, 225, 60, 226), 30);
    EXPECT_EQ(countColour(form->SealPicture(), kBlack, 60, 225, 91, 226), 0);
}

TEST_F(MainFormTest, DoubleClickSecondPressIsAPress) {
    start();
    QTest::mouseDClick(form->Image1, Qt::LeftButton, {}, QPoint(70, 225));
    EXPECT_TRUE(form->Drawing);
    moveTo({80, 225});
    release({80, 225});
    EXPECT_EQ(countColour(form->SealPicture(), kBlack, 70, 225, 80, 226), 10);
}

// ---- Status bar ----

TEST_F(MainFormTest, StatusBarPanels) {
    start();
    EXPECT_EQ(form->StatusLine->height(), 21);
    EXPECT_EQ(form->StatusLine->font(), QApplication::font("QStatusBar"));
    EXPECT_TRUE(form->StatusLine->panelText(2).isEmpty());
    // At the normal size the bar is narrower than panel 0.
    EXPECT_LT(form->StatusLine->width(), 300);
    maximise();
    EXPECT_EQ(form->StatusLine->partRect(1).right() + 1 + 2, 370); // part ends at 370 (with its gap)
    EXPECT_EQ(form->StatusLine->partRect(2).right() + 1, form->StatusLine->width());
}

TEST_F(MainFormTest, SwatchShowsPenColourOnBrushColourAtTheNextRepaint) {
    start();
    maximise();
    auto swatch = [&] {
        const QRect r = form->StatusLine->drawRect(1);
        const QImage img = form->StatusLine->grab(r).toImage();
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
    click(form->Button1); // the pen turns red
    std::tie(black, red) = swatch(); // a repaint
    EXPECT_EQ(black, 0);
    EXPECT_GT(red, 10);
    const QImage img = form->StatusLine->grab(form->StatusLine->drawRect(1)).toImage();
    EXPECT_EQ(rgbAt(img, 1, 1), kWhite) << "the brush colour fills the panel";
}

TEST_F(MainFormTest, HintsFollowThePointer) {
    start();
    auto panel0 = [&] { return form->StatusLine->panelText(0); };
    QTest::mouseMove(form->Button1);
    EXPECT_EQ(panel0(), QStringLiteral("左の日付でよければ押下してください"));
    QTest::mouseMove(form->ComboBox1);
    EXPECT_EQ(panel0(), QString());
    QTest::mouseMove(form->Image1, QPoint(100, 100));
    EXPECT_EQ(panel0(), QStringLiteral("日付などを記録後、記録ください"));
    QTest::mouseMove(form->Edit2);
    EXPECT_EQ(panel0(), QStringLiteral("半角2,4,6,8,10文字、漢字１から５文字"));
    QTest::mouseMove(form->Button4);
    EXPECT_EQ(panel0(), QStringLiteral("OutLookExpressの添付ファイルとして利用できます"));
    // The empty part of the scroll box passes on to parents without a hint.
    QTest::mouseMove(form->ScrollBox1->widget(), QPoint(200, 300));
    EXPECT_EQ(panel0(), QString());
    EXPECT_EQ(form->Button1->toolTip(), QStringLiteral("ここを押すと、日付が記録できます"));
    EXPECT_EQ(form->ComboBox1->toolTip(), QString());
}

TEST_F(MainFormTest, HintEmptiesWhenThePointerLeavesTheApplication) {
    start();
    QTest::mouseMove(form->Button1);
    ASSERT_FALSE(form->StatusLine->panelText(0).isEmpty());
    // Leave events from the button out to the window, as when the pointer leaves it.
    for (QWidget *w = form->Button1; w; w = w->parentWidget()) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
    }
    EXPECT_EQ(form->StatusLine->panelText(0), QString());
}

TEST_F(MainFormTest, MenuItemHints) {
    start();
    QMenu *fileMenu = form->K1->menu() ? nullptr : form->MainMenu->actions().at(0)->menu();
    ASSERT_NE(fileMenu, nullptr);
    fileMenu->popup(form->mapToGlobal(QPoint(0, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fileMenu));
    fileMenu->setActiveAction(form->FileExitItem);
    EXPECT_EQ(form->StatusLine->panelText(0), QStringLiteral("このｱﾌﾟﾘｹｰｼｮﾝを終了します"));
    fileMenu->setActiveAction(form->K1);
    EXPECT_EQ(form->StatusLine->panelText(0), QString());
    QMenu *helpMenu = form->MainMenu->actions().at(2)->menu();
    fileMenu->hide();
    helpMenu->popup(form->mapToGlobal(QPoint(0, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(helpMenu));
    helpMenu->setActiveAction(form->HelpAboutItem);
    EXPECT_EQ(form->StatusLine->panelText(0), QStringLiteral("ﾌﾟﾛｸﾞﾗﾑの情報を表示します"));
    helpMenu->hide();
}
