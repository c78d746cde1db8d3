#pragma once

#include "lastplaces.h"
#include "signingdialog.h"

#include "export/formats.h"
#include "pdf/pageitems.h"
#include "pdf/stamping.h"
#include "seal/sealsteps.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QUndoStack>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The seal as it goes onto a PDF.
struct SealForPdf {
    seal::SealSteps steps;
    exporting::OutputSize size;
    QString contents; // what the stamp says in words
    QString author;   // who stamps, as the window starts
};

// What a placement's `seal` names: a seal placed here, or a stamp on the
// document: SEALDAY's, which can be moved and removed, or one that stays
// as it is (another program's, a signature's seal).
struct StampSource {
    enum class Kind { New, Ours, Theirs };
    Kind kind = Kind::New;
    SealForPdf seal;               // New
    pdfstamp::ExistingStamp stamp; // Ours and Theirs
    QImage picture;                // Ours: as the page showed it
    bool unlocked = false;         // Ours: the user said it may move
};

// What a save writes: the new seals and the changes to SEALDAY's own.
struct StampChanges {
    std::vector<pdfstamp::Placement> placements;
    std::vector<pdfstamp::SealStamp> seals;
    std::vector<pdfstamp::StampEdit> edits;
    bool empty() const { return placements.empty() && edits.empty(); }
};

// The document's signatures as far as they are known.
struct SignatureState {
    enum class Stage { None, Checking, Checked, Problem };
    Stage stage = Stage::None;
    std::vector<pdfstamp::SignatureCheck> checks; // Checked
    QString problem;                              // Problem: why they could not be checked
};

// The PDF open in the PDF window, as read, with the seals placed on it:
// its pages, the stamps already on it, its signatures as checked, the
// placements with their undo steps, and what a save writes and where the
// seals went last. It reads and writes the file; it never asks.
class PdfStampingDocument : public QObject {
    Q_OBJECT
public:
    using Reader = std::function<std::unique_ptr<pdfstamp::PdfDocument>(const QString &path, const QString &password)>;
    using SignatureChecker = std::function<std::vector<pdfstamp::SignatureCheck>(pdfstamp::PdfDocument &document,
                                                                                const pdfstamp::VerifyOptions &options)>;
    // `openPdf` and `checkSignatures` the PDF module's when empty. Read-only:
    // a signed revision, where nothing is placed or moved.
    PdfStampingDocument(const QString &path, const QString &password, const SealForPdf &seal, Reader openPdf,
                        SignatureChecker checkSignatures, bool readOnly, QObject *parent = nullptr);
    ~PdfStampingDocument() override;

    // Reads `path` with the document's password; throws PdfProblem.
    std::unique_ptr<pdfstamp::PdfDocument> read(const QString &path) const;
    // What the document keeps of `document`, read from its file: its pages
    // and the stamps on them (the seals placed here stay where they fit).
    // Throws PdfProblem, leaving the document as it was.
    void take(pdfstamp::PdfDocument &document);
    // The file read again after another program changed it; the undo steps go.
    void reload();
    // Writes `changes` to `target` after the original's bytes (or into its
    // pages with `mode` Flatten); what the user should know although it
    // worked. Throws PdfProblem, of Kind::Changed when the file is no longer
    // the one shown.
    QString write(const StampChanges &changes, pdfstamp::StampMode mode, const QString &target) const;
    // After a save to `path`: the last places follow the seals written,
    // which are the file's own stamps from now on (they are no longer
    // placed), and the undo steps go. Throws PdfProblem when the file
    // written cannot be read again: it is saved, but no longer what is shown.
    void takeSaved(const QString &path, const std::vector<pdfstamp::Placement> &written);

    const QString &path() const { return m_path; }
    const QString &password() const { return m_password; }
    bool isReadOnly() const { return m_readOnly; }
    bool isRepaired() const { return m_repaired; }
    bool isSigned() const { return m_signed; }
    pdfstamp::PdfDocument::Certification certification() const { return m_certification; }
    const QByteArray &contentHash() const { return m_contentHash; }
    const std::vector<QSizeF> &pageSizes() const { return m_pageSizes; }
    const std::vector<int> &rotations() const { return m_rotations; }
    // The form's text and signature fields, by page: seals snap into them.
    const std::map<int, std::vector<QRectF>> &snapBoxes() const { return m_snapBoxes; }
    // SEALDAY's own stamps, drawn by the view (which can move them), not by the pages.
    QStringList stampsDrawnByTheView() const;

    // Who the new seals say stamped them.
    QString author() const { return m_author.trimmed(); }
    void setAuthor(const QString &author);

    const std::vector<StampSource> &sources() const { return m_sources; }
    const StampSource &sourceOf(const pdfstamp::Placement &p) const { return m_sources.at(size_t(p.seal)); }
    // The source a click places.
    int current() const { return m_current; }
    const SealForPdf &currentSeal() const { return m_sources.at(size_t(m_current)).seal; }
    // `seal` becomes the one the next click places; those placed keep theirs.
    void placeNext(const SealForPdf &seal);
    // The user said the stamp of `source` may move.
    void unlock(int source) { m_sources.at(size_t(source)).unlocked = true; }

    // Every seal on the pages, each by its source.
    const std::vector<pdfstamp::Placement> &allPlacements() const { return m_placements; }
    // The seals placed here, not yet on the document.
    std::vector<pdfstamp::Placement> placements() const;
    // The stamps that were on the document when it was read, each where it
    // is now, or nothing when it is removed.
    std::vector<std::pair<pdfstamp::ExistingStamp, std::optional<pdfstamp::Placement>>> stampsOnDocument() const;
    // Whether `p`, a stamp on the document, has left where the file has it.
    bool isMoved(const pdfstamp::Placement &p) const;
    // One undoable change: the placements become `after`, `selected` the
    // one selected then (`selectedBefore` the one selected now).
    void edit(const QString &what, std::vector<pdfstamp::Placement> after, int selectedBefore, int selected);
    void setPlacements(std::vector<pdfstamp::Placement> placements, int selected);
    QUndoStack &undoStack() { return m_undo; }
    const QUndoStack &undoStack() const { return m_undo; }
    StampChanges changes() const;

    // Where seals were last saved (lastplaces.h); the seal goes again on
    // `page` to its form's place, else its size's.
    const LastPlaces &lastPlaces() const { return m_lastPlaces; }
    void setLastPlaces(LastPlaces places) { m_lastPlaces = std::move(places); }
    std::optional<QPointF> lastPlaceFor(int page) const;
    // The key and the time-stamp authority last signed with.
    const SigningChoice &signingChoice() const { return m_signingChoice; }
    void setSigningChoice(const SigningChoice &choice) { m_signingChoice = choice; }

    const SignatureState &signatures() const { return m_signatureState; }
    bool isCheckingSignatures() const { return m_signatureState.stage == SignatureState::Stage::Checking; }
    // Starts checking the signatures of the file shown, on a worker that
    // reads the file itself; an earlier check's results, still to come,
    // are dropped. Unsigned: none to check.
    void checkSignatures(const pdfstamp::VerifyOptions &options);
    // None to show, none to come.
    void clearSignatures();
    // Why they cannot be checked (the trusted certificates do not read).
    void setSignatureProblem(const QString &problem);
    // The signature whose seal this is, or one that signed it: moving it would break that.
    const pdfstamp::SignatureCheck *signatureOf(const pdfstamp::ExistingStamp &stamp) const;
    const pdfstamp::SignatureCheck *signatureCovering(const pdfstamp::ExistingStamp &stamp) const;

signals:
    // A file was taken: pages, stamps and placements are all new; its
    // signatures are still to be checked.
    void documentTaken();
    void placementsChanged(int selected);
    // The seal the next click places changed.
    void sourcesChanged();
    void authorChanged();
    // The signatures' state changed: being checked, checked or not checkable.
    void signaturesChanged();
    // The latest check's results are in.
    void signaturesChecked();

private:
    struct CheckedSignatures;
    void takeCheckedSignatures(int generation, CheckedSignatures checked);
    void setSignatureState(SignatureState state);

    QString m_path;
    QString m_password;
    QString m_formKey; // the document's ID, else its file's name: where its last places are kept
    Reader m_openPdf;
    SignatureChecker m_checkSignatures;
    bool m_readOnly = false;
    QString m_author;
    std::vector<StampSource> m_sources;
    int m_current = 0;
    std::vector<pdfstamp::Placement> m_placements;
    QUndoStack m_undo;
    QByteArray m_contentHash; // of the document shown
    std::vector<QSizeF> m_pageSizes;
    std::vector<int> m_rotations;
    std::map<int, std::vector<QRectF>> m_snapBoxes;
    pdfstamp::PdfDocument::Certification m_certification = pdfstamp::PdfDocument::Certification::None;
    bool m_signed = false;
    bool m_repaired = false;
    LastPlaces m_lastPlaces;
    SigningChoice m_signingChoice;
    SignatureState m_signatureState;
    int m_checkGeneration = 0; // the latest check's: only its results are taken
};
