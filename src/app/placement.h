#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where a window of `outer` size stored at `stored` (its frame's top-left)
// opens. As stored whenever its title bar can be reached on one of the
// screens' available areas; otherwise (a monitor unplugged, a hand-edited
// position) at the nearest position where the whole window is visible on the
// screen nearest to where it was.
QPoint reachablePosition(QPoint stored, QSize outer, const QList<QRect> &available);
