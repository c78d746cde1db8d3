/*
 * Makes the seal step by step and keeps what undo needs to return to an earlier one. A stamp goes
 * through record() onto the undo stack, whose push runs the command's redo: that draws the step,
 * appends it and keeps a picture. A stroke is drawn while the mouse moves and recorded once it
 * ends. Undo cuts the step list, puts back the nearest kept picture with its canvas state, and
 * applies the remaining steps again. The kept pictures are keyed by step count, so they must be
 * dropped whenever the steps they stand for are.
 */
#include "sealdocument.h"

#include "geometry.h"
#include "sealpicture.h"
#include "sealrenderer.h"

#include <QUndoCommand>

#include <cstring>

namespace seal {

// One step. A stamp is drawn by the first redo, as the stack pushes it; a
// stroke was drawn live under the mouse, so its first redo does nothing.
class SealDocument::StepCommand : public QUndoCommand {
public:
    StepCommand(SealDocument &document, SealStep step, const QString &name, bool drawn)
        : QUndoCommand(name), m_document(document), m_step(std::move(step)), m_skipFirstRedo(drawn) {}
    void redo() override {
        if (std::exchange(m_skipFirstRedo, false))
            return;
        m_document.apply(m_step);
        m_document.m_lastReplay = 1;
    }
    // Taking off the last step is right only because the stack undoes commands in reverse order,
    // so this command's step is then the last one.
    void undo() override { m_document.truncate(m_document.m_steps.size() - 1); }

private:
    SealDocument &m_document;
    SealStep m_step;
    bool m_skipFirstRedo;
};

class SealDocument::NewSealCommand : public QUndoCommand {
public:
    // The seal is saved here, in the constructor, because pushing the command calls redo at once
    // and clears it.
    explicit NewSealCommand(SealDocument &document)
        : QUndoCommand(QStringLiteral("新しい印影")), m_document(document), m_before(document.save()) {}
    void redo() override { m_document.clear(); }
    void undo() override { m_document.restore(m_before); }

private:
    SealDocument &m_document;
    SealDocument::Saved m_before;
};

// m_canvas holds a reference to m_picture, so the picture is declared first and later replaced
// only by assignment. The undo limit has to be set while the stack is still empty.
SealDocument::SealDocument(History history, QObject *parent)
    : QObject(parent), m_picture(makeTemplate()), m_canvas(m_picture, kLayoutDotsPerInch),
      m_firstState(m_canvas.state()), m_history(history) {
    m_undoStack.setUndoLimit(kUndoLimit);
}

namespace {
QByteArray pack(const QImage &picture) {
    return qCompress(QByteArrayView(picture.constBits(), picture.sizeInBytes()).toByteArray(), 1);
}
void unpack(const QByteArray &packed, QImage &picture) {
    // A fresh template supplies the image because the packed bytes hold pixels only.
    picture = makeTemplate(); // its size, format and resolution
    const QByteArray bytes = qUncompress(packed);
    std::memcpy(picture.bits(), bytes.constData(), size_t(std::min<qsizetype>(bytes.size(), picture.sizeInBytes())));
}
} // namespace

qsizetype SealDocument::historyBytes() const {
    qsizetype bytes = 0;
    for (const auto &[at, snap] : m_snapshots)
        bytes += snap.picture.sizeInBytes();
    for (const auto &[at, checkpoint] : m_checkpoints)
        bytes += checkpoint.packed.size();
    return bytes;
}

// Done and drawn (`drawn`) or done by the command's first redo; without
// history, simply done.
void SealDocument::record(SealStep step, const QString &name, bool drawn) {
    if (m_history == History::None) {
        if (drawn)
            appendDrawn(std::move(step));
        else
            apply(step);
        return;
    }
    // A drawn step is appended before the push; the command then skips its first redo, or the step
    // would be drawn and listed twice.
    if (drawn)
        appendDrawn(step);
    m_undoStack.push(new StepCommand(*this, std::move(step), name, drawn));
}

// The commands go quietly: whoever listens may be going too.
SealDocument::~SealDocument() { m_undoStack.blockSignals(true); }

StampRecord SealDocument::stampDate(const QString &text) {
    StampRecord stamp;
    stamp.kind = StampRecord::Kind::Date;
    stamp.text = text;
    return pushStamp(std::move(stamp), QStringLiteral("日付記録"));
}

StampRecord SealDocument::stampText(TextField field, const QString &text) {
    StampRecord stamp;
    stamp.kind = field == TextField::Upper ? StampRecord::Kind::Upper : StampRecord::Kind::Lower;
    stamp.text = text;
    return pushStamp(std::move(stamp), field == TextField::Upper ? QStringLiteral("上文字記録") : QStringLiteral("下文字記録"));
}

StampRecord SealDocument::pushStamp(StampRecord stamp, const QString &name) {
    // The stroke has to be recorded first: steps are replayed in list order, and the stamp may
    // change the pen that drew it.
    finishStroke();
    record(std::move(stamp), name, false);
    // Read back from the list, since what is stored is the record applyStep returned, not the one
    // passed in.
    return std::get<StampRecord>(m_steps.back());
}

void SealDocument::newSeal() {
    finishStroke();
    if (m_history == History::None)
        clear();
    else
        m_undoStack.push(new NewSealCommand(*this));
}

void SealDocument::undo() {
    // A stroke in progress that has moved becomes a step first, so this undo takes back that
    // stroke.
    finishStroke();
    m_undoStack.undo();
}

void SealDocument::redo() {
    // Finishing a stroke that has moved pushes a command, which discards the steps waiting to be
    // redone; redo then has nothing to do.
    finishStroke();
    m_undoStack.redo();
}

void SealDocument::beginStroke(QPoint at) {
    if (m_stroke)
        return;
    m_canvas.penMoveTo(at.x(), at.y());
    m_stroke = StrokeRecord{m_canvas.penColor(), m_canvas.penWidth(), {at}, at};
}

void SealDocument::extendStroke(QPoint to) {
    if (!m_stroke)
        return;
    const QPoint from = m_stroke->points.back();
    m_canvas.penLineTo(to.x(), to.y());
    m_stroke->points.append(to);
    // Only the new piece: a long signature repaints a few pixels a move.
    const int reach = m_canvas.penWidth() / 2 + 2;
    // reach covers half the pen's width and a little more. A 3-pixel pen gives 3, so a piece from
    // (10, 10) to (14, 12) repaints (7, 7) to (17, 15), cut to the picture.
    emit changed(QRect(from, to).normalized().adjusted(-reach, -reach, reach, reach) & m_picture.rect());
}

void SealDocument::endStroke(QPoint at) {
    // Moved before finishing, because finishStroke() stores the pen's position as the stroke's
    // end.
    m_canvas.penMoveTo(at.x(), at.y());
    finishStroke();
}

void SealDocument::finishStroke() {
    if (!m_stroke)
        return;
    StrokeRecord stroke = std::move(*m_stroke);
    // Emptied before record(), which emits changed: a slot that calls back into finishStroke()
    // then finds no stroke to record again.
    m_stroke.reset();
    // A press and release without a move drew nothing.
    if (stroke.points.size() < 2)
        return;
    stroke.end = m_canvas.penPos();
    record(std::move(stroke), QStringLiteral("サイン"), true);
}

void SealDocument::snapshot() {
    if (m_history == History::None)
        return;
    const size_t at = m_steps.size();
    m_snapshots[at] = {m_picture.copy(), m_canvas.state()};
    // The map is ordered by step count, so its first entry is the oldest picture.
    while (m_snapshots.size() > kMaxSnapshots)
        m_snapshots.erase(m_snapshots.begin());
    if (at % kCheckpointEvery == 0)
        m_checkpoints[at] = {pack(m_picture), m_canvas.state()};
    // Steps past the undo limit are never taken back: their pictures go,
    // all but the checkpoint the oldest undoable step replays from.
    const size_t undoable = size_t(kUndoLimit);
    if (at > undoable + kCheckpointEvery) {
        // At 2050 steps undo reaches back to 50, and 50 / 16 * 16 = 48: the checkpoint at 48 stays
        // and those below it go.
        const size_t keepFrom = (at - undoable) / kCheckpointEvery * kCheckpointEvery;
        m_checkpoints.erase(m_checkpoints.begin(), m_checkpoints.lower_bound(keepFrom));
    }
}

void SealDocument::appendDrawn(SealStep step) {
    // Steps taken back and not done again are gone, and so are their pictures.
    m_snapshots.erase(m_snapshots.upper_bound(m_steps.size()), m_snapshots.end());
    m_checkpoints.erase(m_checkpoints.upper_bound(m_steps.size()), m_checkpoints.end());
    m_steps.push_back(std::move(step));
    snapshot();
    emit changed(m_picture.rect());
}

void SealDocument::apply(const SealStep &step) { appendDrawn(applyStep(m_canvas, step)); }

// With 100 steps the snapshots cover 69 to 100. Undone one by one to 68, none is left, so the
// checkpoint at 64 is unpacked and four steps are drawn again, which also keeps new snapshots for
// 65 to 68.
void SealDocument::truncate(size_t count) {
    count = std::min(count, m_steps.size());
    m_steps.resize(count);
    m_snapshots.erase(m_snapshots.upper_bound(count), m_snapshots.end());
    m_checkpoints.erase(m_checkpoints.upper_bound(count), m_checkpoints.end());
    // From the nearest picture at or before that step, or from the template.
    const size_t recent = m_snapshots.empty() ? 0 : m_snapshots.rbegin()->first;
    const size_t packed = m_checkpoints.empty() ? 0 : m_checkpoints.rbegin()->first;
    size_t from = 0;
    // On a tie the snapshot wins, as it needs no unpacking.
    if (!m_snapshots.empty() && recent >= packed) {
        const Snapshot &snap = m_snapshots.rbegin()->second;
        from = recent;
        m_picture = snap.picture.copy();
        m_canvas.setState(snap.state);
    } else if (!m_checkpoints.empty()) {
        const Checkpoint &checkpoint = m_checkpoints.rbegin()->second;
        from = packed;
        unpack(checkpoint.packed, m_picture);
        m_canvas.setState(checkpoint.state);
    } else {
        m_picture = makeTemplate();
        m_canvas.setState(m_firstState);
    }
    // Copied out because apply() appends each step to m_steps again; the list must first shrink to
    // match the picture just put back.
    const SealSteps again(m_steps.begin() + qsizetype(from), m_steps.end());
    m_steps.resize(from);
    for (const SealStep &step : again)
        apply(step);
    m_lastReplay = again.size();
    emit changed(m_picture.rect());
}

SealDocument::Saved SealDocument::save() const {
    // The kept pictures go along, so that undoing past a new seal finds them again for the earlier
    // steps.
    return {m_steps, m_picture.copy(), m_canvas.state(), m_snapshots, m_checkpoints};
}

void SealDocument::restore(const Saved &saved) {
    m_steps = saved.steps;
    m_picture = saved.picture.copy();
    m_canvas.setState(saved.state);
    m_snapshots = saved.snapshots;
    m_checkpoints = saved.checkpoints;
    emit changed(m_picture.rect());
}

// The undo stack is left alone: the older commands stay valid because undoing the new seal
// restores their steps first.
void SealDocument::clear() {
    m_steps.clear();
    m_snapshots.clear();
    m_checkpoints.clear();
    m_picture = makeTemplate();
    m_canvas.setState(m_firstState);
    emit changed(m_picture.rect());
}

} // namespace seal
