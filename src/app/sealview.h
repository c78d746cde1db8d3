#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

// Shows the seal picture pixel for pixel at its top-left corner and
// passes mouse events on in picture coordinates.
class SealView : public QWidget {
    Q_OBJECT
public:
    using ButtonHandler = std::function<void(Qt::MouseButton button, int x, int y)>;
    using MoveHandler = std::function<void(Qt::MouseButtons held, int x, int y)>;

    SealView(const QImage &picture, QWidget *parent = nullptr);

    void setHandlers(ButtonHandler down, MoveHandler move, ButtonHandler up);
    QSize sizeHint() const override { return m_picture.size(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    const QImage &m_picture;
    ButtonHandler m_down, m_up;
    MoveHandler m_move;
};
