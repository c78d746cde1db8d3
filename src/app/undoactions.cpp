/*
 * Ties a menu or toolbar action to an undo stack, so that its text and enabled state follow the
 * stack's signals.
 */
#include "undoactions.h"

#include <QAction>
#include <QUndoStack>

namespace {

template <typename Changed>
void follow(QAction *action, const QUndoStack &stack, bool can, const QString &text, Changed canChanged,
            void (QUndoStack::*textChanged)(const QString &)) {
    // The text at the time of the call becomes the fixed prefix, so call this once per action: a
    // second call would take the operation's name into the prefix.
    const QString prefix = action->text();
    const auto say = [action, prefix](const QString &what) {
        action->setText(what.isEmpty() ? prefix : prefix + QLatin1Char(' ') + what);
    };
    // The signals tell only later changes, so the present state is set first.
    say(text);
    action->setEnabled(can);
    QObject::connect(&stack, canChanged, action, &QAction::setEnabled);
    QObject::connect(&stack, textChanged, action, say);
}

} // namespace

void followUndo(QAction *action, const QUndoStack &stack) {
    follow(action, stack, stack.canUndo(), stack.undoText(), &QUndoStack::canUndoChanged, &QUndoStack::undoTextChanged);
}

void followRedo(QAction *action, const QUndoStack &stack) {
    follow(action, stack, stack.canRedo(), stack.redoText(), &QUndoStack::canRedoChanged, &QUndoStack::redoTextChanged);
}
