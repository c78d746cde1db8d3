#pragma once

#include "lastplaces.h"
#include "pdfstampdialogs.h"
#include "pdfstampingdocument.h"
#include "sealbookchoice.h"

#include <QDate>
#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

class PdfPageView;
class PdfRenderer;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QScrollArea;
class QSpinBox;
class QTemporaryDir;
class QTreeView;
class QVBoxLayout;
class SignatureList;
class StampListModel;
struct SaveTarget;

// ﾌｧｲﾙ → PDFに押印: a PDF's pages, the seal placed on them by eye at its
// real size, and 保存, which writes the seals as stamp annotations after the
// original's bytes (or into the pages' content) to <name>_押印.pdf. The
// stamps already on the document are listed beside the pages with who
// stamped and when, the signed seals with their signatures; they are the
// approvers' own: SEALDAY's, from any earlier session, are moved and
// removed in the same update only after asking, and never where a later
// signature covers them. Its signatures are listed under them as --verify
// checks them, with the user's trusted certificates; what a signature
// signed opens in a read-only window of its own. Saved, the window shows
// the file written.
//
// The document (PdfStampingDocument) holds the file, the placements and
// their undo steps; the window shows it and asks the user.
class PdfStampWindow : public QDialog {
    Q_OBJECT
public:
    // Opens `path`, asking for its password as needed. Nothing when it
    // cannot be opened or the user gave up, after saying why.
    static PdfStampWindow *open(const QString &path, const SealForPdf &seal, PdfStampDialogs dialogs, QWidget *parent);
    ~PdfStampWindow() override;

    // The seals placed in this window, not yet on the document.
    std::vector<pdfstamp::Placement> placements() const { return m_document->placements(); }
    // The stamps that were on the document when it was opened, each where it
    // is now, or nothing when it is removed.
    std::vector<std::pair<pdfstamp::ExistingStamp, std::optional<pdfstamp::Placement>>> stampsOnDocument() const {
        return m_document->stampsOnDocument();
    }
    PdfPageView *pageView() const { return m_view; }
    // Who the new seals say stamped them.
    QString author() const { return m_document->author(); }
    // The seal the next click places; those placed keep theirs.
    void useSeal(const SealForPdf &seal);
    // The seals of the user's seal book, offered beside the main window's,
    // each stamped with `today`'s date.
    void setSealBook(std::vector<seal::BookSeal> book, const QDate &today);
    // Where seals were last saved (lastplaces.h); 前回の位置 places the seal there again.
    using LastPlaces = ::LastPlaces;
    void setLastPlaces(LastPlaces places);
    const LastPlaces &lastPlaces() const { return m_document->lastPlaces(); }
    // The key and the time-stamp authority last signed with.
    void setSigningChoice(const SigningChoice &choice) { m_document->setSigningChoice(choice); }
    const SigningChoice &signingChoice() const { return m_document->signingChoice(); }
    // The last places' keys and settings text (lastplaces.h).
    static QString pageSizeKey(QSizeF mm) { return ::pageSizeKey(mm); }
    static QString formPageKey(const QString &form, int page) { return ::formPageKey(form, page); }
    static LastPlaces withPlace(LastPlaces places, const QString &key, QPointF centre) {
        return ::withPlace(std::move(places), key, centre);
    }
    static QString lastPlacesText(const LastPlaces &places) { return ::lastPlacesText(places); }
    static LastPlaces lastPlacesFrom(const QString &text) { return ::lastPlacesFrom(text); }
    QUndoStack &undoStack() { return m_document->undoStack(); }
    int currentPage() const;
    // A signed revision shown as it was signed (署名した版を表示): nothing is
    // placed or saved in it.
    bool isReadOnly() const { return m_document->isReadOnly(); }
    // The signatures are being checked (asked online, off the GUI thread):
    // their lists say 確認中… until the results come.
    bool isCheckingSignatures() const { return m_document->isCheckingSignatures(); }

signals:
    // The latest check's results are in the lists.
    void signaturesChecked();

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
                   QWidget *parent, bool readOnly = false);
    // A window for `path`, read as `document`, shown once its pages load;
    // nothing after saying why it cannot be.
    static PdfStampWindow *showing(pdfstamp::PdfDocument &document, PdfStampWindow *window);
    // The pages drawn from the file; why not when they cannot be.
    std::optional<QString> loadPages();
    // The same, saying why not.
    bool loadPagesSayingWhy();
    // What the window shows of a document just taken.
    void showDocument();
    void showPlacements(int selected);
    // After a save to `target`: the window shows the file written, read once.
    void showSaved(const QString &target, const std::vector<pdfstamp::Placement> &written);
    // `changes` written to `target`, said so; false after saying why not.
    bool write(const SaveTarget &target, const StampChanges &changes, bool flatten);
    void updateLooks();
    void updateList();
    // The lists beside the pages as wide as their columns, the pages the rest.
    void fitLists();
    // No larger than the free area of its screen; opening, whole on it,
    // shown again, where its title bar can be taken.
    void keepOnScreen(bool opening);
    // Starts checking the signatures of the file shown; an earlier check's
    // results, still to come, are dropped.
    void listSignatures();
    void showSignatures();
    // Whether the signatures are checked, after waiting for them with a
    // progress the user may cancel (false then: the action is not done).
    bool waitForSignatures();
    // The signatures checked again, with the trusted certificates as they are now.
    void checkSignaturesAgain();
    // 署名した版を表示: the file's first bytes that the signature covers, in a
    // read-only window of their own.
    void showSignedVersion(int signature);
    // 信頼する証明書: the list kept in the settings; the signatures checked again after a change.
    void showTrustedCertificates();
    // Where a signature or a change after it is: the page, the box in sight.
    void showPlace(int page, const QRectF &boxMm);
    void makeReadOnly();
    // The file changed since it was opened: offers to open it again.
    void offerReload();
    void place(const pdfstamp::Placement &placement);
    void placeAgain();
    void deletePlacement(int index);
    void movePlacement(int index, const pdfstamp::Placement &to);
    // Whether a seal placed at `p` may go into the box there: asked when
    // the box is smaller than the seal or holds one already.
    bool boxAllows(const pdfstamp::Placement &p);
    struct ToolBarActions {
        QAction *previous, *next, *zoomIn, *zoomOut, *fit;
    };
    ToolBarActions buildToolBar(QVBoxLayout *layout);
    void buildPageArea(QVBoxLayout *layout);
    void buildBottomRow(QVBoxLayout *layout);
    // The seal selected on the pages as the list's current row.
    void showSelectedInList();
    // A row chosen in the list: its seal selected and in sight.
    void listSelected(const QModelIndex &current);
    void connectControls(const ToolBarActions &actions);
    void connectDocument();
    void requestVisiblePages();
    void updateControls();
    void sealChosen(int index);
    QString selectedStampText() const;

    PdfStampDialogs m_dialogs;
    std::unique_ptr<PdfStampingDocument> m_document;
    PdfRenderer *m_renderer = nullptr;
    PdfPageView *m_view = nullptr;
    QScrollArea *m_scroll = nullptr;
    QSpinBox *m_pageBox = nullptr;
    QLabel *m_pageCount = nullptr;
    QCheckBox *m_flatten = nullptr;
    QCheckBox *m_sign = nullptr;
    QLineEdit *m_authorEdit = nullptr;
    QComboBox *m_sealChoice = nullptr; // the main window's seal, then the book's
    SealBookChoice m_book;
    SealForPdf m_mainSeal; // the main window's, as it last was
    QTreeView *m_stampList = nullptr;      // every seal on the pages
    StampListModel *m_stampRows = nullptr; // what it shows
    bool m_showingSelection = false;       // the list follows the pages: not a choice of the user's
    SignatureList *m_signatures = nullptr; // the document's signatures, checked
    QLabel *m_status = nullptr;
    QAction *m_saveAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QAction *m_lastPlaceAction = nullptr;
    bool m_fitted = false;
    bool m_listsSized = false; // by the user, dragging the splitter
    std::unique_ptr<QTemporaryDir> m_scratch; // a signed revision's copy, while this shows it
};
