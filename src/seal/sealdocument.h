#pragma once

#include "sealcanvas.h"
#include "stamps.h"

#include <QImage>
#include <QList>
#include <QPoint>

#include <functional>
#include <map>
#include <variant>
#include <vector>

class QPainter;

namespace seal {

// One signature stroke, press to release: its pen and the points it went
// through (the press first), and where the pen stood at the release.
struct StrokeRecord {
    QColor penColor;
    int penWidth = 1;
    QList<QPoint> points;
    QPoint end;
};

// What was done to the seal, in order; the template comes first implicitly.
using SealStep = std::variant<StampRecord, StrokeRecord>;
using SealSteps = std::vector<SealStep>;

// Does a step again on a canvas, exactly as the window did it: a stamp runs
// again with its text, a stroke is drawn with its pen.
void applyStep(SealCanvas &canvas, const SealStep &step);

enum class Background { White, Transparent };

// Paints the seal at `scale` (1 is 238 device pixels) on any painter: an
// image, an SVG generator, a PDF writer. The layout chosen at 238 pixels is
// kept: sizes and places scale, nothing is fitted again. Text becomes glyph
// outlines, lines are smoothed. What a later stamp whitened stays empty, so a
// transparent background shows only the ink.
void paintSeal(QPainter &painter, const SealSteps &steps, double scale, Background background);

// The seal as a picture of ceil(238 * scale) pixels. At scale 1 on white it
// is, pixel for pixel, the picture the canvas drew.
QImage renderSealImage(const SealSteps &steps, double scale, Background background, int logPixelsY = 96);

// The seal the window shows: the picture and its canvas, with the steps that
// made them, so that steps can be taken back and done again. Snapshots of
// recent steps make that fast; there are at most kMaxSnapshots of them.
class SealDocument {
public:
    static constexpr size_t kMaxSnapshots = 32;

    // `picture` and `canvas` are the window's; the canvas is in its first state.
    SealDocument(QImage &picture, SealCanvas &canvas);

    const SealSteps &steps() const { return m_steps; }

    // A step the canvas has just drawn.
    void appendDrawn(SealStep step);
    // Draws a step (done again after being taken back) and appends it.
    void append(SealStep step);
    // Takes back every step after the first `count`.
    void truncate(size_t count);

    // Everything, to come back to after a fresh seal.
    struct Saved {
        SealSteps steps;
        QImage picture;
        SealCanvas::State state;
    };
    Saved save() const;
    void restore(const Saved &saved);
    // The fresh template and the canvas's first state.
    void clear();

    size_t snapshotCount() const { return m_snapshots.size(); }

private:
    struct Snapshot {
        QImage picture;
        SealCanvas::State state;
    };
    void snapshot();

    QImage &m_picture;
    SealCanvas &m_canvas;
    SealCanvas::State m_firstState;
    SealSteps m_steps;
    std::map<size_t, Snapshot> m_snapshots; // the picture after that many steps
};

} // namespace seal
