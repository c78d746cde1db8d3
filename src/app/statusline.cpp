/*
 * Lays out and paints three sunken panels in a bar of fixed height. partRect() is the one source
 * of the geometry: the setters use it to limit a repaint to one panel, and paintEvent() uses it to
 * skip panels outside the area to redraw. The setters store a value and ask for a repaint only
 * when it differs, so callers may repeat them freely.
 */
#include "statusline.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <qdrawutil.h>

namespace {
constexpr std::array<int, 2> kPartEnds = {300, 370};
constexpr int kGap = 2; // between two parts, as a status bar draws them
} // namespace

StatusPanels::StatusPanels(QWidget *parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    // The system's status-bar font, not the window's.
    setFont(QApplication::font("QStatusBar"));
    setAutoFillBackground(true);
}

// A panel stops kGap pixels before the next begins, and QRect's corner points are inclusive, hence
// the - 1: panel 0 covers x 0 to 297, panel 1 300 to 367, panel 2 370 to the widget's edge.
QRect StatusPanels::partRect(int panel) const {
    const int left = panel == 0 ? 0 : kPartEnds.at(size_t(panel - 1));
    const int right = panel < 2 ? kPartEnds.at(size_t(panel)) - kGap : width();
    return QRect(QPoint(left, kGap), QPoint(right - 1, height() - 1));
}

QRect StatusPanels::drawRect(int panel) const { return partRect(panel).adjusted(1, 1, -1, -1); }

void StatusPanels::setPanelText(int panel, const QString &text) {
    QString &current = m_texts.at(size_t(panel));
    if (current == text)
        return;
    current = text;
    update(partRect(panel));
}

void StatusPanels::setSwatch(const QColor &pen, const QColor &brush) {
    if (pen == m_pen && brush == m_brush)
        return;
    m_pen = pen;
    m_brush = brush;
    update(partRect(1));
}

void StatusPanels::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    for (int panel = 0; panel < 3; ++panel) {
        const QRect part = partRect(panel);
        // In a bar 370 pixels wide or less, panel 2 has no width left.
        if (part.width() <= 0 || !event->rect().intersects(part))
            continue;
        qDrawShadePanel(&painter, part, palette(), true, 1);
        const QRect inside = drawRect(panel);
        if (panel == 1) {
            painter.save();
            painter.setClipRect(inside);
            painter.fillRect(inside, m_brush);
            painter.setPen(m_pen);
            painter.setBackground(m_brush);
            painter.setBackgroundMode(Qt::OpaqueMode);
            // drawText() takes the baseline here, so the ascent is added to put the top of the
            // text 2 pixels down.
            painter.drawText(QPoint(inside.left() + 4, inside.top() + 2 + painter.fontMetrics().ascent()),
                             QStringLiteral("PenColor"));
            painter.restore();
            continue;
        }
        painter.setPen(palette().color(QPalette::WindowText));
        const int align = (panel == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
        painter.drawText(inside.adjusted(2, 0, -2, 0), align, m_texts.at(size_t(panel)));
    }
}
