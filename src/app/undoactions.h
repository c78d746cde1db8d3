#pragma once

#include <QString>

class QAction;
class QUndoStack;

// Keeps an undo (or redo) item saying what it would take back ("元に戻す(&U)
// 押印"), enabled only while there is something. What triggering it does is
// the caller's to connect.
void followUndo(QAction *action, const QUndoStack &stack);
void followRedo(QAction *action, const QUndoStack &stack);
