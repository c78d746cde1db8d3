#include "seal/geometry.h"
#include "seal/sealdocument.h"
#include "seal/sealpicture.h"
#include "seal/sealrenderer.h"
#include "testsupport.h"

#include <QFontDatabase>
#include <QPainter>

#include <functional>
#include <random>

using namespace seal;

namespace {

bool sameState(const SealCanvas::State &a, const SealCanvas::State &b) {
    return a.penColor == b.penColor && a.brushColor == b.brushColor && a.fontColor == b.fontColor &&
           a.penWidth == b.penWidth && a.penPos == b.penPos && a.face == b.face && a.fontHeight == b.fontHeight;
}

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
            GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    }
    // What the record says the seal is, drawn from nothing, and the canvas
    // state the same steps leave.
    void expectRecordMatchesPicture(const char *after) {
        QImage fresh = makeTemplate();
        SealCanvas replay(fresh, kLayoutDotsPerInch);
        for (const SealStep &step : document.steps())
            applyStep(replay, step);
        ASSERT_TRUE(document.picture() == fresh) << after << ", " << document.steps().size() << " steps";
        ASSERT_TRUE(sameState(document.canvas().state(), replay.state())) << after;
        EXPECT_LE(document.snapshotCount(), SealDocument::kMaxSnapshots);
    }

    SealDocument document;
};

} // namespace

// Random sessions of stamps (refused ones too), strokes, undo, redo and fresh
// seals: the picture is always what its record draws from nothing.
TEST_F(DocumentTest, PictureIsAlwaysItsRecordReplayed) {
    std::mt19937 random(20261216);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const QStringList dates = {"26.12.16", "R8.12.16", "2026. 1. 5", "", "00000000000000000000000", "H38.12.16"};
    const QStringList texts = {"氏", "名", "経理", "ﾃｽﾄ12", "山田太郎", "ABCDEFGHIJ", "abc", "", "12345678901"};
    for (int action = 0; action < 200; ++action) {
        const int what = pick(10);
        const char *name = "";
        if (what < 2) {
            name = "date";
            document.stampDate(dates[pick(dates.size())]);
        } else if (what < 4) {
            name = "text";
            const TextField field = pick(2) ? TextField::Upper : TextField::Lower;
            document.stampText(field, texts[pick(texts.size())]);
        } else if (what < 7) {
            name = "stroke";
            document.beginStroke(QPoint(pick(260) - 10, pick(260) - 10));
            for (int i = pick(12) + 1; i > 0; --i)
                document.extendStroke(QPoint(pick(260) - 10, pick(260) - 10));
            document.endStroke(QPoint(pick(238), pick(238)));
        } else if (what < 9) {
            name = "undo";
            document.undo();
        } else if (pick(3) == 0) {
            name = "fresh seal and back";
            document.newSeal();
            expectRecordMatchesPicture(name);
            document.undo();
        } else {
            name = "redo";
            document.redo();
        }
        expectRecordMatchesPicture(name);
        if (HasFatalFailure())
            return;
    }
}

// Drawn larger, the seal keeps the layout chosen at 238 pixels; transparent,
// it is ink only.
TEST_F(DocumentTest, LargerSealKeepsTheLayout) {
    document.stampDate(QStringLiteral("26.12.16"));
    document.stampText(TextField::Upper, QStringLiteral("経理"));
    auto redBox = [](const QImage &image, QRect area) {
        QRect box;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 128 && c.red() > 128 && c.green() < 128)
                    box |= QRect(x, y, 1, 1);
            }
        return box;
    };
    const QRect band(20, 90, 198, 60); // inside the date stamp's whitened band
    const QRect small = redBox(document.picture(), band);
    ASSERT_FALSE(small.isEmpty());
    const QImage large = renderSealImage(document.steps(), 5, Background::Transparent);
    ASSERT_EQ(large.size(), QSize(1190, 1190));
    const QRect big = redBox(large, QRect(band.topLeft() * 5, band.size() * 5));
    for (auto [s, b] : {std::pair{small.left(), big.left()}, {small.right() + 1, big.right() + 1},
                        {small.top(), big.top()}, {small.bottom() + 1, big.bottom() + 1}})
        EXPECT_NEAR(b, s * 5, 7) << "an edge of the date's ink";

    // Ink where the ring is, nothing where a stamp whitened the band.
    EXPECT_EQ(large.pixelColor(119 * 5, int(119 - 114.5) * 5 + 2).alpha(), 255);
    EXPECT_EQ(large.pixelColor(18 * 5, 120 * 5).alpha(), 0);
    EXPECT_EQ(large.pixelColor(119 * 5, 130 * 5).alpha(), 0) << "the upper stamp's cell is no paper";
    // On white, the same drawing over a white square.
    const QImage white = renderSealImage(document.steps(), 2.5, Background::White);
    EXPECT_EQ(white.size(), QSize(595, 595));
    EXPECT_EQ(white.pixelColor(18 * 5 / 2, 120 * 5 / 2), QColor(Qt::white));
    EXPECT_TRUE(renderSealImage(document.steps(), 1, Background::White) == document.picture());
}

// Anything done while a stroke is drawn ends the stroke first, where the pen
// stands: the stroke is a step of its own before it, and undo takes it back.
TEST_F(DocumentTest, AStrokeInProgressEndsBeforeAnyOtherStep) {
    const std::function<void()> others[] = {
        [&] { document.stampDate(QStringLiteral("26.12.16")); },
        [&] { document.stampText(TextField::Lower, QStringLiteral("名")); },
        [&] { document.newSeal(); },
        [&] { document.undo(); },
        [&] { document.finishStroke(); },
    };
    for (const auto &other : others) {
        document.newSeal();
        const int at = document.undoStack().count();
        document.beginStroke({30, 225});
        document.extendStroke({90, 225});
        ASSERT_TRUE(document.strokeInProgress());
        other();
        EXPECT_FALSE(document.strokeInProgress());
        expectRecordMatchesPicture("a step during a stroke");
        document.extendStroke({120, 225}); // the rest of the drag draws nothing
        expectRecordMatchesPicture("moves after it");
        ASSERT_GT(document.undoStack().count(), at);
        EXPECT_EQ(document.undoStack().text(at), QStringLiteral("サイン")) << "the stroke is a step";
    }
}

// A stroke drawn large is the round pen's shape (flat segments and a disc at
// each point): against Qt's own round-capped, round-joined line only smoothed
// edge pixels differ, never a pixel that one fills and the other leaves empty.
TEST(Renderer, StrokesAreTheRoundPensShapeExceptSmoothedEdges) {
    StrokeRecord stroke{QColor(255, 0, 0), 4, {{30, 200}, {90, 150}, {95, 210}, {150, 160}, {152, 161}, {200, 205}}, {}};
    const double scale = 5;
    const QImage ours = renderSealImage({stroke}, scale, Background::Transparent);
    QImage reference = renderSealImage({}, scale, Background::Transparent);
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        painter.setPen(QPen(stroke.penColor, stroke.penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPolygonF line;
        for (const QPoint &p : stroke.points)
            line << QPointF(p) + QPointF(0.5, 0.5);
        painter.drawPolyline(line);
    }
    int opposite = 0, inked = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            const int a = qAlpha(ours.pixel(x, y)), b = qAlpha(reference.pixel(x, y));
            opposite += (a == 255 && b == 0) || (a == 0 && b == 255);
            inked += a == 255;
        }
    EXPECT_EQ(opposite, 0);
    EXPECT_GT(inked, 20000);
}

// A large picture is painted in bands on several threads: the same picture
// on one thread or three.
TEST_F(DocumentTest, TheSamePictureOnAnyNumberOfThreads) {
    document.stampDate(QStringLiteral("26.12.16"));
    document.stampText(TextField::Upper, QStringLiteral("経理"));
    document.beginStroke({20, 220});
    for (int i = 0; i < 40; ++i)
        document.extendStroke({20 + (i * 37) % 200, 60 + (i * 53) % 170});
    document.endStroke({0, 0});
    const double scale = 9; // 2,142 pixels: five bands
    const QImage one = renderSealImage(document.steps(), scale, Background::Transparent, 1);
    const QImage three = renderSealImage(document.steps(), scale, Background::Transparent, 3);
    int differ = 0, firstY = -1, firstX = -1;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            if (one.pixel(x, y) != three.pixel(x, y) && differ++ == 0) {
                firstY = y;
                firstX = x;
            }
    EXPECT_EQ(differ, 0) << firstX << "," << firstY;
}

// Undo and redo after a thousand strokes replay at most a checkpoint's worth
// of steps each, all the way back; the kept pictures stay within their bound.
TEST_F(DocumentTest, UndoReplaysABoundedNumberOfStepsAndKeepsBoundedMemory) {
    document.stampDate(QStringLiteral("26.12.16")); // the date's 4 pixel red pen
    std::mt19937 random(1000);
    const auto stroke = [&] {
        document.beginStroke({int(random() % 238), int(random() % 238)});
        for (int i = 0; i < 10; ++i)
            document.extendStroke({int(random() % 238), int(random() % 238)});
        document.endStroke({0, 0});
    };
    for (int s = 0; s < 1000; ++s)
        stroke();
    size_t most = 0;
    for (int s = 0; s < 1001; ++s) {
        document.undo();
        most = std::max(most, document.lastReplayCount());
    }
    EXPECT_TRUE(document.steps().empty());
    EXPECT_LE(most, SealDocument::kCheckpointEvery);
    for (int s = 0; s < 1001; ++s) {
        document.redo();
        most = std::max(most, document.lastReplayCount());
    }
    EXPECT_LE(most, SealDocument::kCheckpointEvery);
    expectRecordMatchesPicture("after all undone and done again");

    // Past the undo limit the oldest pictures go.
    for (int s = 0; s < 2 * SealDocument::kUndoLimit; ++s)
        stroke();
    const size_t pictures = SealDocument::kMaxSnapshots + SealDocument::kUndoLimit / SealDocument::kCheckpointEvery + 1;
    EXPECT_LE(document.snapshotCount() + document.checkpointCount(), pictures);
    EXPECT_LE(document.historyBytes(), qsizetype(pictures) * 238 * 238 * 3);
    for (int s = 0; s < SealDocument::kUndoLimit; ++s) {
        document.undo();
        most = std::max(most, document.lastReplayCount());
    }
    EXPECT_LE(most, SealDocument::kCheckpointEvery) << "back to the oldest undoable step";
    expectRecordMatchesPicture("at the undo limit");
}

// Without history (the command line) nothing is kept to go back to.
TEST(DocumentWithoutHistory, KeepsNoPictures) {
    SealDocument document(SealDocument::History::None);
    document.stampDate(QStringLiteral("26.12.16"));
    document.stampText(TextField::Upper, QStringLiteral("経理"));
    EXPECT_EQ(document.steps().size(), 2u);
    EXPECT_EQ(document.snapshotCount() + document.checkpointCount(), 0u);
    EXPECT_EQ(document.undoStack().count(), 0);
}
