#pragma once

#include <QImage>
#include <QWidget>

namespace seal {
class SealDocument;
}

// Shows the seal picture at its top-left corner, pixel for pixel or zoomed
// (each picture pixel a square of zoom × zoom); on a scaled screen (125 %,
// 150 %, 200 %) at 等倍, the same seal drawn from its steps at the screen's
// own resolution, so that no edge shows the picture's steps enlarged. The
// picture itself stays 238 pixels. Turns the mouse into
// strokes on the document in picture pixels whatever the zoom: a press begins
// one, moves with a button held draw it, the release (or a move with no
// button held, when the release was lost) ends it.
class SealView : public QWidget {
    Q_OBJECT
public:
    explicit SealView(seal::SealDocument &document, QWidget *parent = nullptr);

    bool isDrawing() const;
    QSize sizeHint() const override;

    double zoom() const { return m_zoom; }
    void setZoom(double zoom);

signals:
    // The pointer's picture pixel, with or without a button held.
    void pointerMoved(QPoint at);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPoint pixelAt(const QMouseEvent *event) const;

    seal::SealDocument &m_document;
    double m_zoom = 1;
    QImage m_sharp; // the seal at the screen's resolution, until the document changes
};
