#pragma once

#include "sealcanvas.h"
#include "sealsteps.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QUndoStack>

#include <map>
#include <optional>

namespace seal {

// The seal being made: its picture, the canvas state over it, the steps that
// made it and the undo stack over those steps. Every change goes through
// here: each call draws and records at once, and `changed` follows. A stroke
// in progress ends before any other change (and before an export reads the
// steps, through finishStroke).
//
// Undo and redo replay from pictures kept on the way, so that none replays
// more than kCheckpointEvery steps: the kMaxSnapshots most recent pictures,
// and a packed checkpoint every kCheckpointEvery steps back to the undo
// limit. The memory this takes is bounded: at most kMaxSnapshots + kUndoLimit
// / kCheckpointEvery + 1 pictures of 170 KB (27 MB) if no picture packs at
// all; a seal of stamps and strokes packs to a few KB.
class SealDocument : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kMaxSnapshots = 32;
    static constexpr size_t kCheckpointEvery = 16;
    static constexpr int kUndoLimit = 2000;

    // Without history the seal is only drawn and recorded (the command line,
    // the icon maker): no undo stack, no pictures kept on the way.
    enum class History { Kept, None };
    explicit SealDocument(History history = History::Kept, QObject *parent = nullptr);
    ~SealDocument() override;

    const QImage &picture() const { return m_picture; }
    // The steps done, without a stroke still in progress.
    const SealSteps &steps() const { return m_steps; }
    // The pen, brush and font the last step left.
    const SealCanvas &canvas() const { return m_canvas; }
    // For the undo and redo actions; they run through undo() and redo().
    QUndoStack &undoStack() { return m_undoStack; }
    size_t snapshotCount() const { return m_snapshots.size(); }
    size_t checkpointCount() const { return m_checkpoints.size(); }
    // The bytes the kept pictures take.
    qsizetype historyBytes() const;
    // How many steps the last undo or redo drew again.
    size_t lastReplayCount() const { return m_lastReplay; }

    // The stamps. A refused upper or lower text still wiped its field: it is
    // a step like any other.
    StampRecord stampDate(const QString &text);
    StampRecord stampText(TextField field, const QString &text);
    // A fresh template, itself a step that can be undone.
    void newSeal();
    void undo();
    void redo();

    // A signature stroke, drawn with the pen the last stamp left. A press
    // and release without a move records nothing.
    void beginStroke(QPoint at);
    void extendStroke(QPoint to);
    // The release: the pen moves to `at` even when no stroke is in progress.
    void endStroke(QPoint at);
    // Ends a stroke in progress where the pen stands.
    void finishStroke();
    bool strokeInProgress() const { return m_stroke.has_value(); }

signals:
    // The picture or the pen changed, within `area` of the picture (the
    // whole picture but for a stroke's new piece).
    void changed(const QRect &area);

private:
    class StepCommand;
    class NewSealCommand;
    struct Snapshot {
        QImage picture;
        SealCanvas::State state;
    };
    struct Checkpoint {
        QByteArray packed; // the picture's pixel bytes, compressed
        SealCanvas::State state;
    };
    struct Saved {
        SealSteps steps;
        QImage picture;
        SealCanvas::State state;
        std::map<size_t, Snapshot> snapshots;
        std::map<size_t, Checkpoint> checkpoints;
    };

    StampRecord pushStamp(StampRecord stamp, const QString &name);
    void appendDrawn(SealStep step);
    void apply(const SealStep &step);
    void truncate(size_t count);
    Saved save() const;
    void restore(const Saved &saved);
    void clear();
    void snapshot();
    void record(SealStep step, const QString &name, bool drawn);

    QImage m_picture;
    SealCanvas m_canvas;
    SealCanvas::State m_firstState;
    SealSteps m_steps;
    History m_history;
    std::map<size_t, Snapshot> m_snapshots;     // the picture after that many steps
    std::map<size_t, Checkpoint> m_checkpoints; // every kCheckpointEvery steps
    std::optional<StrokeRecord> m_stroke;   // the stroke being drawn
    size_t m_lastReplay = 0;
    QUndoStack m_undoStack;
};

} // namespace seal
