#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>

// The status bar: three sunken panels whose parts end at 300, 370 and the
// bar's right edge. Panel 1 is the pen's swatch; the others show a text.
class StatusPanels : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 21;

    explicit StatusPanels(QWidget *parent = nullptr);

    // Setting the text a panel already has does nothing; a new text repaints
    // that panel only.
    void setPanelText(int panel, const QString &text);
    QString panelText(int panel) const { return m_texts.at(size_t(panel)); }

    // The part of a panel (border included) and its drawing area inside it.
    QRect partRect(int panel) const;
    QRect drawRect(int panel) const;

    // The word "PenColor" in the pen's colour on the brush's; repaints the
    // swatch only when a colour changed.
    void setSwatch(const QColor &pen, const QColor &brush);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::array<QString, 3> m_texts;
    QColor m_pen = Qt::black;
    QColor m_brush = Qt::white;
};
