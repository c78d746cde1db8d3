#pragma once

#include "pdf/pageitems.h"
#include "pdf/stamping.h"
#include "seal/sealbook.h"
#include "seal/sealsteps.h"
#include "export/formats.h"
#include "signingdialog.h"
#include "trustdialog.h"

#include <QDate>
#include <QDialog>
#include <QUndoStack>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QTemporaryDir;
class QVBoxLayout;

namespace platform {
class SettingsStore;
}

class PdfPageView;
class PdfRenderer;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QScrollArea;
class QSpinBox;
class SignatureList;

// The seal as it goes onto a PDF.
struct SealForPdf {
    seal::SealSteps steps;
    exporting::OutputSize size;
    QString contents; // what the stamp says in words
    QString author;   // who stamps, as the window starts
};

// What the PDF window takes from its surroundings; tests replace the dialogs.
struct PdfStampDialogs {
    // The file to write, suggested `suggested`; nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent, const QString &suggested)> askSavePath;
    // A password for `prompt`; nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent, const QString &prompt)> askPassword;
    // The key to sign with and the time-stamp authority, offered as `last`
    // chose them; nothing when cancelled.
    std::function<std::optional<SigningChoice>(QWidget *parent, const SigningChoice &last)> askSigningKey;
    // SEALDAY's settings, where the certificates trusted besides the
    // system's are kept (cli/trust.h); none: the system's alone.
    std::function<std::unique_ptr<platform::SettingsStore>()> openSettings;
    // 信頼する証明書's file dialog, and what it reads of a certificate.
    TrustDialog::Environment trust;
    // Reads a PDF to show or to save it; the PDF module's open when empty.
    std::function<std::unique_ptr<pdfstamp::PdfDocument>(const QString &path, const QString &password)> openPdf;
    // Checks an opened document's signatures, on a worker thread of its
    // own (so it must own whatever it uses); the PDF module's when empty.
    std::function<std::vector<pdfstamp::SignatureCheck>(pdfstamp::PdfDocument &document, const pdfstamp::VerifyOptions &options)>
        checkSignatures;
    static PdfStampDialogs standard();
};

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
class PdfStampWindow : public QDialog {
    Q_OBJECT
public:
    // Opens `path`, asking for its password as needed. Nothing when it
    // cannot be opened or the user gave up, after saying why.
    static PdfStampWindow *open(const QString &path, const SealForPdf &seal, PdfStampDialogs dialogs, QWidget *parent);
    ~PdfStampWindow() override;

    // The seals placed in this window, not yet on the document.
    std::vector<pdfstamp::Placement> placements() const;
    // The stamps that were on the document when it was opened, each where it
    // is now, or nothing when it is removed.
    std::vector<std::pair<pdfstamp::ExistingStamp, std::optional<pdfstamp::Placement>>> stampsOnDocument() const;
    PdfPageView *pageView() const { return m_view; }
    // Who the new seals say stamped them.
    QString author() const;
    // The seal the next click places; those placed keep theirs.
    void useSeal(const SealForPdf &seal);
    // The seals of the user's seal book, offered beside the main window's,
    // each stamped with `today`'s date.
    void setSealBook(std::vector<seal::BookSeal> book, const QDate &today);
    // Where seals were last saved, the oldest first: on a page of a form
    // ("<form>:<page>", the form by its document ID, else its file's name),
    // or, as earlier versions kept them, on pages of a size ("210x297" in
    // whole mm), read when the form has none. 前回の位置 places the seal there again.
    using LastPlaces = std::vector<std::pair<QString, QPointF>>;
    void setLastPlaces(LastPlaces places);
    const LastPlaces &lastPlaces() const { return m_lastPlaces; }
    // The key and the time-stamp authority last signed with.
    void setSigningChoice(const SigningChoice &choice) { m_signingChoice = choice; }
    const SigningChoice &signingChoice() const { return m_signingChoice; }
    static QString pageSizeKey(QSizeF mm);
    // `form` a document ID in hex or a file's name (percent-encoded here), `page` from 0.
    static QString formPageKey(const QString &form, int page);
    // `places` with `key` at `centre`, as the newest; the oldest forms are
    // forgotten past a few hundred.
    static LastPlaces withPlace(LastPlaces places, const QString &key, QPointF centre);
    // As the settings keep them: "210x297:162.3,29.6;4f2a…:1:20.0,30.5;...".
    static QString lastPlacesText(const LastPlaces &places);
    static LastPlaces lastPlacesFrom(const QString &text);
    QUndoStack &undoStack() { return m_undo; }
    int currentPage() const;
    // A signed revision shown as it was signed (署名した版を表示): nothing is
    // placed or saved in it.
    bool isReadOnly() const { return m_readOnly; }
    // The signatures are being checked (asked online, off the GUI thread):
    // their lists say 確認中… until the results come.
    bool isCheckingSignatures() const { return m_checkingSignatures; }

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
    bool loadPages();
    std::unique_ptr<pdfstamp::PdfDocument> read(const QString &path) const;
    // After a save: the window shows the file written, read once.
    void showSaved(const QString &path);
    // What the window keeps of the document it shows: its pages and the
    // stamps on them (the seals placed here stay where they fit).
    void takeDocument(pdfstamp::PdfDocument &document);
    // What a save writes: the new seals and the changes to SEALDAY's own.
    struct Changes {
        std::vector<pdfstamp::Placement> placements;
        std::vector<pdfstamp::SealStamp> seals;
        std::vector<pdfstamp::StampEdit> edits;
        bool empty() const { return placements.empty() && edits.empty(); }
    };
    Changes changes() const;
    // The key the first new seal is signed with, after asking for it, its
    // password and whether its certificate is who should sign; nothing when
    // the user gave up (said why, where it was not the user's choice).
    std::optional<pdfstamp::SealSigning> askSigning();
    // `pending` with its first new seal signed; nothing when none can be.
    std::optional<Changes> withSignature(Changes pending);
    void updateLooks();
    void updateList();
    // The lists beside the pages as wide as their columns, the pages the rest.
    void fitLists();
    // No larger than the free area of its screen; opening, whole on it,
    // shown again, where its title bar can be taken.
    void keepOnScreen(bool opening);
    // Where the seal goes again on `page`: its form's place, else its size's.
    std::optional<QPointF> lastPlaceFor(int page) const;
    // Starts checking the signatures of the file shown (`document` as read
    // here), on a worker that reads the file itself; an earlier check's
    // results, still to come, are dropped.
    void listSignatures(pdfstamp::PdfDocument &document);
    struct CheckedSignatures;
    void takeCheckedSignatures(int generation, CheckedSignatures checked);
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
    std::vector<cli::TrustedCertificate> trustedCertificates() const;
    // Where a signature or a change after it is: the page, the box in sight.
    void showPlace(int page, const QRectF &boxMm);
    void makeReadOnly();
    // The file changed since it was opened: offers to open it again.
    void offerReload();
    void setPlacements(std::vector<pdfstamp::Placement> placements, int selected);
    void edit(const QString &what, std::vector<pdfstamp::Placement> after, int selected);
    void place(const pdfstamp::Placement &placement);
    // `seal` becomes the one the next click places.
    void placeNext(const SealForPdf &seal);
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
    void listSelected();
    void connectControls(const ToolBarActions &actions);
    void requestVisiblePages();
    void updateControls();

    // What a placement's `seal` names: a seal placed here, or a stamp on
    // the document: SEALDAY's, which can be moved and removed, or one that
    // stays as it is (another program's, a signature's seal).
    struct Source {
        enum class Kind { New, Ours, Theirs };
        Kind kind = Kind::New;
        SealForPdf seal;               // New
        pdfstamp::ExistingStamp stamp; // Ours and Theirs
        QImage picture;                // Ours: as the page showed it
        bool unlocked = false;         // Ours: the user said it may move
    };
    // 「田中 花子 の印影（2027-01-03 09:12）」: whose seal, and when it was made.
    QString whoseSeal(const Source &source) const;
    // The signature whose seal this is, or one that signed it: moving it would break that.
    const pdfstamp::SignatureCheck *signatureOf(const pdfstamp::ExistingStamp &stamp) const;
    const pdfstamp::SignatureCheck *signatureCovering(const pdfstamp::ExistingStamp &stamp) const;
    // Why a stamp on the document cannot be moved or removed; empty when it can.
    QString whyLocked(const Source &source, const QString &change) const;
    QString selectedStampText() const;

    QString m_path;
    QString m_password;
    QString m_formKey; // the document's ID, else its file's name: where its last places are kept
    PdfStampDialogs m_dialogs;
    std::vector<Source> m_sources;
    int m_current = 0; // the source a click places
    std::vector<pdfstamp::Placement> m_placements; // every seal on the pages, each by its source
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
    QCheckBox *m_sign = nullptr;
    QLineEdit *m_authorEdit = nullptr;
    QComboBox *m_sealChoice = nullptr; // the main window's seal, then the book's
    std::vector<seal::BookSeal> m_book;
    QDate m_today;
    SealForPdf m_mainSeal; // the main window's, as it last was
    QTreeWidget *m_stampList = nullptr;
    SignatureList *m_signatures = nullptr; // the document's signatures, checked
    QLabel *m_status = nullptr;
    QAction *m_saveAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QAction *m_lastPlaceAction = nullptr;
    LastPlaces m_lastPlaces;
    SigningChoice m_signingChoice;
    std::vector<QSizeF> m_pageSizes;
    bool m_fitted = false;
    bool m_listsSized = false; // by the user, dragging the splitter
    bool m_readOnly = false;
    int m_checkGeneration = 0; // the latest check's: only its results are shown
    bool m_checkingSignatures = false;
    std::unique_ptr<QTemporaryDir> m_scratch; // a signed revision's copy, while this shows it

    friend class PlacementEdit;
};
