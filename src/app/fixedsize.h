#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QTimer>

#include <optional>

class QEvent;
class QWidget;

// Keeps a top-level window at one outer size (frame included) once fixed,
// and before that at its layout's client size. The border cannot be dragged
// wider; maximising and restoring still work. A drag is followed, painted,
// and snapped back once it is over.
class FixedSizeKeeper : public QObject {
    Q_OBJECT
public:
    FixedSizeKeeper(QWidget *window, QSize outer, QSize layoutClient);

    // From now on the outer size holds.
    void fix();
    // The client grows by `growth` beyond the fixed size (a zoomed seal),
    // as far as the screen allows, and stays on the screen; none gives back
    // the fixed size.
    void setGrowth(QSize growth);
    QSize growth() const { return m_growth; }
    // The window's events after the window has handled them.
    void windowEvent(QEvent *event);

private:
    void keep();

    QWidget *m_window;
    QSize m_outer;
    QSize m_layoutClient;
    QSize m_growth{0, 0};
    std::optional<QPoint> m_movedFrom; // where the window was before growing moved it
    bool m_fixed = false;
    bool m_restoring = false; // the window manager is restoring from maximised
    QTimer m_snapBack;
};
