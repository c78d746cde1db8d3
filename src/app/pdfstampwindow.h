#pragma once

#include "pdf/stamping.h"
#include "seal/sealsteps.h"
#include "export/formats.h"

#include <QDialog>
#include <QUndoStack>

#include <functional>
#include <optional>
#include <vector>

class QAction;
class QVBoxLayout;

class PdfPageView;
class PdfRenderer;
class QCheckBox;
class QLabel;
class QScrollArea;
class QSpinBox;

// The seal as it goes onto a PDF.
struct SealForPdf {
    seal::SealSteps steps;
    exporting::OutputSize size;
    QString contents; // what the stamp says in words
};

// What the PDF window takes from its surroundings; tests replace the dialogs.
struct PdfStampDialogs {
    // The file to write, suggested `suggested`; nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent, const QString &suggested)> askSavePath;
    // A password for `prompt`; nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent, const QString &prompt)> askPassword;
    static PdfStampDialogs standard();
};

// ﾌｧｲﾙ → PDFに押印: a PDF's pages, the seal placed on them by eye at its
// real size, and 保存, which writes the seals as stamp annotations after the
// original's bytes (or into the pages' content) to <name>_押印.pdf.
class PdfStampWindow : public QDialog {
    Q_OBJECT
public:
    // Opens `path`, asking for its password as needed. Nothing when it
    // cannot be opened or the user gave up, after saying why.
    static PdfStampWindow *open(const QString &path, const SealForPdf &seal, PdfStampDialogs dialogs, QWidget *parent);
    ~PdfStampWindow() override;

    const std::vector<pdfstamp::Placement> &placements() const { return m_placements; }
    PdfPageView *pageView() const { return m_view; }
    QUndoStack &undoStack() { return m_undo; }
    int currentPage() const;

public slots:
    bool save();
    void showPage(int page);
    void zoomBy(double factor);
    void zoomAt(double factor, QPoint around);
    void fitWidth();

    void reject() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    PdfStampWindow(const QString &path, const QString &password, const SealForPdf &seal, PdfStampDialogs dialogs,
                   QWidget *parent);
    bool loadPages();
    // What the window keeps of the document it shows.
    void takeDocument(const pdfstamp::PdfDocument &document);
    // The file changed since it was opened: offers to open it again.
    void offerReload();
    void setPlacements(std::vector<pdfstamp::Placement> placements, int selected);
    void edit(const QString &what, std::vector<pdfstamp::Placement> after, int selected);
    void deletePlacement(int index);
    struct ToolBarActions {
        QAction *previous, *next, *zoomIn, *zoomOut, *fit;
    };
    ToolBarActions buildToolBar(QVBoxLayout *layout);
    void buildPageArea(QVBoxLayout *layout);
    void buildBottomRow(QVBoxLayout *layout);
    void connectControls(const ToolBarActions &actions);
    void requestVisiblePages();
    void updateControls();

    QString m_path;
    QString m_password;
    SealForPdf m_seal;
    PdfStampDialogs m_dialogs;
    std::vector<pdfstamp::Placement> m_placements;
    QUndoStack m_undo;
    QByteArray m_contentHash; // of the document shown
    std::vector<int> m_rotations;
    pdfstamp::PdfDocument::Certification m_certification = pdfstamp::PdfDocument::Certification::None;
    bool m_signed = false;
    bool m_repaired = false;
    PdfRenderer *m_renderer = nullptr;
    PdfPageView *m_view = nullptr;
    QScrollArea *m_scroll = nullptr;
    QSpinBox *m_pageBox = nullptr;
    QLabel *m_pageCount = nullptr;
    QCheckBox *m_flatten = nullptr;
    QLabel *m_status = nullptr;
    QAction *m_saveAction = nullptr;
    QAction *m_deleteAction = nullptr;
    bool m_fitted = false;

    friend class PlacementEdit;
};
