#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <functional>

// The status bar: three sunken panels whose parts end at 300, 370 and the
// bar's right edge. Panel 1 is drawn by its owner; the others show a text.
class StatusPanels : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 21;
    using DrawPanel = std::function<void(QPainter &painter, int panel, const QRect &rect)>;

    explicit StatusPanels(QWidget *parent = nullptr);

    // Setting the text a panel already has does nothing; a new text repaints
    // that panel only.
    void setPanelText(int panel, const QString &text);
    QString panelText(int panel) const { return m_texts.at(size_t(panel)); }

    // The part of a panel (border included) and its drawing area inside it.
    QRect partRect(int panel) const;
    QRect drawRect(int panel) const;

    void setDrawPanel(DrawPanel draw) { m_draw = std::move(draw); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::array<QString, 3> m_texts;
    DrawPanel m_draw;
};
