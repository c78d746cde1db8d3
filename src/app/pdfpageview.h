#pragma once

#include "export/formats.h"
#include "pdf/stamping.h"
#include "seal/sealsteps.h"

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

// What a seal on the pages looks like: a seal drawn from its steps at every
// zoom, or the picture of a stamp already on the document; `sideMm` across.
// A fixed look (another program's stamp) can be selected, not moved; a look
// without steps or picture draws nothing (the page shows it).
struct SealLook {
    seal::SealSteps steps;
    exporting::OutputSize size;
    QImage picture;
    double sideMm = 18;
    bool movable = true;
};

// The pages of a PDF one below the other, at a zoom, with the seals placed
// on them at their real size. The current seal follows the pointer over a
// page; a click places it, a placed seal is dragged to move it and Delete
// removes the selected one; a click on any seal selects it. The view asks;
// the window decides (and keeps the undo history).
//
// The keys do the same: with the focus (Tab) a placement cursor shows the
// seal at the middle of the page in view or where the cursor last was;
// arrows move it (1 mm, with Shift 10 mm; Ctrl goes to the next or previous
// form field), Enter or Space places the seal there as a click would
// (Shift+Enter where the cursor's cross is, unsnapped), and with a seal
// selected the arrows move the selected seal instead. Esc clears the
// selection, then hides the cursor.
class PdfPageView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 12;
    static constexpr double kMinZoom = 0.5, kMaxZoom = 16; // pixels per mm

    explicit PdfPageView(QWidget *parent = nullptr);

    void setPages(std::vector<QSizeF> sizesMm);
    int pageCount() const { return int(m_pages.size()); }
    // How the placements look (each by its `seal`), and the look a click places.
    void setLooks(std::vector<SealLook> looks, int current);
    // One seal at the size it is stamped at, for every placement.
    void setSeal(const seal::SealSteps &steps, const exporting::OutputSize &size);
    void setPlacements(const std::vector<pdfstamp::Placement> &placements);
    void setSelected(int index);
    int selected() const { return m_selected; }

    double zoom() const { return m_zoom; }
    void setZoom(double pixelsPerMm);

    // A page's rectangle in the view, and where a placement's centre is.
    QRect pageRect(int page) const;
    QPoint pointOf(const pdfstamp::Placement &placement) const;
    // The page shown at a height of the view.
    int pageAt(int y) const;
    // The placement a click at `point` makes: on the page there, the whole
    // ring on the page, in the middle of the box it snaps into there (see
    // snapBoxAt; not with `free`). Nothing off the pages.
    std::optional<pdfstamp::Placement> placementAt(QPoint point, bool free = false) const;
    // Boxes a seal snaps into (form fields), in mm on each page.
    void setSnapBoxes(std::map<int, std::vector<QRectF>> boxes);
    // The box or drawn cell around a point of a page (mm) that a seal of
    // `sideMm` snaps into, if any. A form field is the approver's box
    // whatever its size (no larger than a few seals); a drawn cell must hold
    // the seal, or nearly.
    std::optional<QRectF> snapBoxAt(int page, QPointF mm, double sideMm) const;
    // A box narrower or lower than a seal of `sideMm`: the seal overhangs it.
    static bool tooSmallFor(const QRectF &box, double sideMm);
    // The box the seal about to be placed (under the pointer, at the
    // keyboard's cursor, or dragged) snapped into; still set while
    // placeRequested and moveRequested are handled.
    std::optional<QRectF> snappedBox() const { return m_snapped; }
    // That box is smaller than the seal: its outline shows a warning.
    bool snapBoxTooSmall() const;
    // Where Enter places the seal now; nothing while the keyboard's cursor
    // is hidden, a seal is selected or the cursor is on a seal.
    std::optional<pdfstamp::Placement> keyboardPlacement() const {
        return m_keyCursorShown ? m_hover : std::nullopt;
    }

    // A rendered page at `pixelsPerMm`; a page shown at another zoom is
    // stretched until its new picture comes.
    void setPageImage(int page, double pixelsPerMm, const QImage &image);
    void forgetPageImages();
    bool hasPageImage(int page) const { return m_images.count(page) != 0; }
    // The zoom a page's picture was rendered for; 0 when it has none.
    double pageImageZoom(int page) const;
    // The pages that show in `area` (view coordinates).
    std::vector<int> pagesIn(const QRect &area) const;

    QSize sizeHint() const override;
    // The keyboard's cursor as the text cursor is for an editor: what a
    // scroll area keeps in view when the focus comes.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    void placeRequested(const pdfstamp::Placement &placement);
    void selectionChanged(int index);
    void moveRequested(int index, const pdfstamp::Placement &placement);
    void deleteRequested(int index);
    void zoomRequested(double factor, QPoint around);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void layoutPages();
    int hitSeal(QPoint point) const;
    const SealLook &lookOf(const pdfstamp::Placement &placement) const;
    const QImage &imageOf(int look) const;
    pdfstamp::Placement clamped(pdfstamp::Placement placement) const;
    std::optional<pdfstamp::Placement> placementOn(int page, QPointF mm, bool free) const;
    double placingSide() const;
    // The keyboard's cursor: shown, moved, and the seal it shows worked out again.
    void showKeyCursor();
    void hideKeyCursor();
    void moveKeyCursor(QPointF byMm);
    void moveKeyCursorToField(int direction);
    void followKeyCursor();
    void placeAtKeyCursor(bool free);
    void nudgeSelected(QPointF byMm);
    // The part of the view its scroll area shows, and scrolling a point into it.
    QRect shownArea() const;
    void keepInSight(QPoint point, int margin);

    std::vector<QSizeF> m_pages;
    std::vector<int> m_tops;
    int m_width = 0;
    double m_zoom = 96 / 25.4;
    std::vector<SealLook> m_looks{SealLook{}};
    int m_current = 0;
    mutable std::map<int, std::pair<double, QImage>> m_lookImages; // look -> (zoom, image at the screen's pixels)
    std::vector<pdfstamp::Placement> m_placements;
    int m_selected = -1;
    std::optional<pdfstamp::Placement> m_hover;
    std::optional<QRectF> m_snapped; // the box the hovered or dragged seal snapped into (mm)
    std::map<int, std::vector<QRectF>> m_snapBoxes;
    int m_dragging = -1;
    QPointF m_dragOffsetMm;
    std::optional<pdfstamp::Placement> m_dragTo;
    // The keyboard's cursor: the point it stands on (as the pointer would),
    // kept while hidden so that it comes back where it was.
    struct KeyCursor {
        int page = 0;
        QPointF mm;
    };
    std::optional<KeyCursor> m_keyCursor;
    bool m_keyCursorShown = false;
    QPointF m_lastPointer; // where the pointer last was on the screen
    std::map<int, std::pair<double, QImage>> m_images;
};
