/*
 * Drives the stamping dialog between a page view, where the user points, and a
 * PdfStampingDocument, which holds the placements. A click, drag or deletion is checked here and
 * becomes a complete new list of placements for the document's edit; the document's signals then
 * bring the result back to view, list and controls. A save goes from the pending changes through
 * target, signature check, confirmation and optional signing to the write, after which the written
 * file becomes the document shown. Loading the pages is a step of its own that must follow
 * whenever the document has taken a file.
 */
#include "pdfstampwindow.h"

#include "pdfpageview.h"
#include "pdfrenderer.h"
#include "pdfsigningflow.h"
#include "pdfstampquestions.h"
#include "signaturelist.h"

#include "pdf/module.h"
#include "platform/boxes.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {

// A seal with nothing stamped on it and no signature: its ring alone.
bool isBlank(const seal::SealSteps &steps) {
    // One stroke, or one stamp whose result is Drawn, is enough to make the seal not blank; stamps
    // with other results do not count.
    for (const seal::SealStep &step : steps) {
        if (std::holds_alternative<seal::StrokeRecord>(step))
            return false;
        // std::get relies on a step being either a stroke or a stamp: with a third alternative in
        // the variant it would throw here.
        if (std::get<seal::StampRecord>(step).result == seal::StampResult::Drawn)
            return false;
    }
    // Reached with no steps at all as well, so an empty seal is blank.
    return true;
}

// A length in millimetres as a user reads it: "18", "21.9".
QString millimetres(double mm) { return QLocale::c().toString(std::round(mm * 10) / 10, 'g', 6); }

} // namespace

// The document read here lives only until this returns. The window gets the path and the password
// that opened it, so that it can read the file again later.
PdfStampWindow *PdfStampWindow::open(const QString &path, const SealForPdf &seal, PdfStampDialogs dialogs,
                                     QWidget *parent) {
    QString password;
    const auto document = openAskingPassword(path, dialogs, parent, &password);
    if (!document)
        return nullptr;
    return showing(*document, new PdfStampWindow(path, password, seal, std::move(dialogs), parent));
}

// Takes charge of `window`: on failure it is deleted after the reason was shown, and the caller
// gets null and must not use its own pointer any more. The signals are connected in the
// constructor, so take() already fills the view; the pages and controls follow.
PdfStampWindow *PdfStampWindow::showing(pdfstamp::PdfDocument &document, PdfStampWindow *window) {
    try {
        window->m_document->take(document);
    } catch (const pdfstamp::PdfProblem &problem) {
        platform::showErrorBox(problem.message());
        delete window;
        return nullptr;
    }
    if (!window->loadPagesSayingWhy()) {
        delete window;
        return nullptr;
    }
    window->updateControls();
    return window;
}

// `dialogs` is moved into m_dialogs, and the document is then built from m_dialogs. Members are
// initialised in the order of their declaration, so m_dialogs must stay declared before
// m_document.
PdfStampWindow::PdfStampWindow(const QString &path, const QString &password, const SealForPdf &seal,
                               PdfStampDialogs dialogs, QWidget *parent, bool readOnly)
    : QDialog(parent), m_dialogs(std::move(dialogs)),
      m_document(std::make_unique<PdfStampingDocument>(path, password, seal, m_dialogs.openPdf, m_dialogs.checkSignatures,
                                                        readOnly)),
      m_mainSeal(seal) {
    setObjectName(QStringLiteral("pdfStampWindow"));
    setWindowTitle(QStringLiteral("PDFに押印 - %1").arg(shownFileName(path)));
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The widgets must exist before the connections below are made, and makeReadOnly comes last
    // because it works on the finished window.
    const ToolBarActions actions = buildToolBar(layout);
    buildPageArea(layout);
    buildBottomRow(layout);
    connectControls(actions);
    connectDocument();
    if (readOnly)
        makeReadOnly();

    const QRect screen = (parent ? parent->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    // At most 900 by 1000, and never over nine tenths of the free screen: 1920 by 1040 gives 900
    // by 936.
    resize(std::min(900, screen.width() * 9 / 10), std::min(1000, screen.height() * 9 / 10));
}

// The undo stack says it is clean once more as it is destroyed, after
// members it would update are gone: it is heard no longer.
PdfStampWindow::~PdfStampWindow() {
    QObject::disconnect(&m_document->undoStack(), nullptr, this, nullptr);
    QObject::disconnect(m_document.get(), nullptr, this, nullptr);
    // The renderer lets go of a signed revision's copy before its folder goes.
    delete std::exchange(m_renderer, nullptr);
}

// Connected once for the life of the window, since m_document stays the same object through
// reloads and saves; only its contents change.
void PdfStampWindow::connectDocument() {
    PdfStampingDocument *document = m_document.get();
    connect(document, &PdfStampingDocument::documentTaken, this, &PdfStampWindow::showDocument);
    connect(document, &PdfStampingDocument::placementsChanged, this, &PdfStampWindow::showPlacements);
    connect(document, &PdfStampingDocument::sourcesChanged, this, [this] {
        updateLooks();
        updateControls();
    });
    connect(document, &PdfStampingDocument::authorChanged, this, &PdfStampWindow::updateList);
    connect(document, &PdfStampingDocument::signaturesChanged, this, &PdfStampWindow::showSignatures);
    // Passed on as the window's own signal only after list and controls show the results, so
    // listeners find them up to date.
    connect(document, &PdfStampingDocument::signaturesChecked, this, [this] {
        updateList();
        updateControls();
        emit signaturesChecked();
    });
    // QUndoStack::push runs a command's redo before it updates the clean state. Controls refreshed
    // from within a redo would still see the old isClean(), which the status text depends on; this
    // refresh comes after.
    connect(&document->undoStack(), &QUndoStack::cleanChanged, this, [this] { updateControls(); });
}

// Replaces everything the view holds, because the indexes in the new placements refer to the new
// sources. The controls are left to the callers, who refresh them once the pages are loaded too.
void PdfStampWindow::showDocument() {
    listSignatures();
    std::vector<QSizeF> pages = m_document->pageSizes();
    m_view->setPages(std::move(pages));
    m_view->setSnapBoxes(m_document->snapBoxes());
    updateLooks();
    m_view->setPlacements(m_document->allPlacements());
    // -1 means nothing is selected; an index from the earlier file would point at some other
    // stamp.
    m_view->setSelected(-1);
    updateList();
}

void PdfStampWindow::showPlacements(int selected) {
    m_view->setPlacements(m_document->allPlacements());
    m_view->setSelected(selected);
    updateList();
    updateControls();
}

// Builds one look per source in the order of sources(), since a placement's `seal` is an index
// into that order. No source may be skipped: a new seal in a read-only window still gets an empty
// look to keep the later indexes right.
void PdfStampWindow::updateLooks() {
    std::vector<SealLook> looks;
    for (const StampSource &source : m_document->sources()) {
        SealLook look;
        switch (source.kind) {
        case StampSource::Kind::New:
            if (!isReadOnly()) // nothing follows the pointer where nothing is placed
                look = {source.seal.steps, source.seal.size, {}, source.seal.size.diameterMm, true};
            break;
        case StampSource::Kind::Ours:
            // The longer side of the box stands for the size: a stamp of 18 by 12 mm counts as 18.
            // The picture is what the page showed, as the steps of a stamp read from a file are
            // not at hand.
            look = {{}, {}, source.picture, std::max(source.stamp.boxMm.width(), source.stamp.boxMm.height()), true};
            break;
        case StampSource::Kind::Theirs:
            look = {{}, {}, {}, std::max(source.stamp.boxMm.width(), source.stamp.boxMm.height()), false};
            break;
        }
        looks.push_back(look);
    }
    m_view->setLooks(std::move(looks), m_document->current());
}

// The action for the last place is enabled only where there is such a place, hence the refresh.
void PdfStampWindow::setLastPlaces(LastPlaces places) {
    m_document->setLastPlaces(std::move(places));
    updateControls();
}

void PdfStampWindow::setSealBook(std::vector<seal::BookSeal> book, const QDate &today) {
    m_book.setBook(std::move(book), today);
    m_book.fill(m_sealChoice);
}

void PdfStampWindow::useSeal(const SealForPdf &seal) {
    // Remembered even while a seal of the book is chosen, so that sealChosen(0) returns to the
    // newest one.
    m_mainSeal = seal;
    if (m_sealChoice->currentIndex() > 0)
        return; // a seal of the book is chosen: the main window's waits
    const SealForPdf &shown = m_document->currentSeal();
    // With the same steps and diameter the seal under the pointer would look no different, so the
    // source is left alone.
    if (shown.steps == seal.steps && shown.size.diameterMm == seal.size.diameterMm)
        return;
    m_document->placeNext(seal);
}

// Index 0 is the main window's seal, and a combo box without a selection (-1) is treated the same.
// The book's entries start at 1.
void PdfStampWindow::sealChosen(int index) {
    if (index <= 0)
        return m_document->placeNext(m_mainSeal);
    // If the book has no seal for the index, the next click goes on placing the current one.
    if (const auto seal = m_book.seal(index, m_mainSeal))
        m_document->placeNext(*seal);
}

void PdfStampWindow::offerReload() {
    if (!platform::askYesNo(QStringLiteral("PDF %1 は開いた後にほかのプログラムで変更されています。\n"
                                           "開き直しますか？（置いた印影は、新しいページに収まるものが残ります）")
                                .arg(shownFileName(m_document->path()))))
        return;
    try {
        // reload() drops the undo steps, so earlier moves can no longer be undone after this.
        m_document->reload();
    } catch (const pdfstamp::PdfProblem &problem) {
        platform::showErrorBox(problem.message());
        return;
    }
    loadPagesSayingWhy();
    updateControls();
}

// Both a click and placeAgain end here, so they meet the same questions and make the same undo
// step. A no at any question leaves the placements untouched.
void PdfStampWindow::place(const pdfstamp::Placement &p) {
    if (isReadOnly())
        return;
    // A seal with nothing on it is never placed without a word.
    if (isBlank(m_document->sourceOf(p).seal.steps) &&
        !platform::askYesNo(QStringLiteral("印影に日付も文字もありません。このまま押しますか？")))
        return;
    if (!boxAllows(p))
        return;
    auto after = m_document->allPlacements();
    after.push_back(p);
    // The new seal is last and becomes the selected one: with two on the pages it gets index 2.
    // `after` is copied, not moved, because the order in which arguments are evaluated is not
    // fixed and a move could empty it before size() is read.
    m_document->edit(QStringLiteral("押印"), after, m_view->selected(), int(after.size()) - 1);
}

// 前回の位置: into the box there, as a click would put it (the form may be drawn a little apart).
void PdfStampWindow::placeAgain() {
    const int page = currentPage();
    auto centre = m_document->lastPlaceFor(page);
    if (!centre)
        return;
    const double side = m_document->currentSeal().size.diameterMm;
    if (const auto box = m_view->snapBoxAt(page, *centre, side)) {
        const QSizeF paper = m_document->pageSizes().at(size_t(page));
        // Keeps the whole seal on the paper: with an 18 mm seal on a page 210 mm wide the centre
        // stays between 9 and 201, so a box centred at 5 gives 9. The inner max is for paper
        // smaller than the seal: at 12 mm the upper bound would be 3, below the lower one, which
        // std::clamp does not allow; it becomes 9.
        centre = QPointF(std::clamp(box->center().x(), side / 2, std::max(side / 2, paper.width() - side / 2)),
                         std::clamp(box->center().y(), side / 2, std::max(side / 2, paper.height() - side / 2)));
    }
    place({page, *centre, m_document->current()});
}

// Asks up to two questions, one on size and one on seals already there. Outside a box there is
// nothing to ask.
bool PdfStampWindow::boxAllows(const pdfstamp::Placement &p) {
    const double side = m_document->sourceOf(p).seal.size.diameterMm;
    const auto box = m_view->snapBoxAt(p.page, p.centreMm, side);
    if (!box)
        return true;
    // One side too short is enough: an 18 mm seal in a box of 30 by 12 mm brings the question.
    if ((box->width() < side || box->height() < side) &&
        !platform::askYesNo(QStringLiteral("印影（%1 mm）は欄（%2 × %3 mm）より大きくなります。このまま押しますか？")
                                .arg(millimetres(side), millimetres(box->width()), millimetres(box->height()))))
        return false;
    // A box holds the seals whose centres are in it: an approver's, or one placed here.
    QStringList there;
    // Goes through all placements, so stamps read from the file count as well as seals not yet
    // saved.
    for (const pdfstamp::Placement &placed : m_document->allPlacements())
        if (placed.page == p.page && box->contains(placed.centreMm))
            there << whoseSeal(*m_document, m_document->sourceOf(placed));
    return there.isEmpty() ||
           platform::askYesNo(QStringLiteral("この欄にはすでに %1があります。重ねて押しますか？").arg(there.join(QStringLiteral("と"))));
}

// Empty when nothing is selected, when the view's index is outside the current placements, or for
// a new seal; updateControls then chooses another status text.
QString PdfStampWindow::selectedStampText() const {
    const int selected = m_view->selected();
    const auto &placements = m_document->allPlacements();
    if (selected < 0 || size_t(selected) >= placements.size())
        return {};
    const StampSource &source = m_document->sourceOf(placements[size_t(selected)]);
    if (source.kind == StampSource::Kind::New)
        return {};
    if (const QString locked = whyLocked(*m_document, source, QStringLiteral("動かす")); !locked.isEmpty())
        return locked;
    return QStringLiteral("%1です。押してあった印影なので、動かす前・削除する前に確かめます").arg(whoseSeal(*m_document, source));
}

// `index` counts in allPlacements(), while `source` is what that placement names. Questions belong
// to the source, the change to the placement. A new seal passes both tests and moves without a
// question.
void PdfStampWindow::movePlacement(int index, const pdfstamp::Placement &to) {
    const int source = m_document->allPlacements().at(size_t(index)).seal;
    if (m_document->sources().at(size_t(source)).kind == StampSource::Kind::Theirs)
        return; // stays as it is
    if (m_document->sources().at(size_t(source)).kind == StampSource::Kind::Ours) {
        // A later signature may cover it: known only once the signatures are checked.
        if (!waitForSignatures())
            return;
        // An approver's seal moves only when the user says so, once.
        const StampSource &stamp = m_document->sources().at(size_t(source));
        if (const QString locked = whyLocked(*m_document, stamp, QStringLiteral("動かす")); !locked.isEmpty())
            return platform::showMessageBox(locked);
        if (!stamp.unlocked && !platform::askYesNo(QStringLiteral("%1を動かしますか？").arg(whoseSeal(*m_document, stamp))))
            return;
        // Kept on the source, outside the undo step, so further moves of this stamp are not asked
        // about again. The lock test above still runs each time.
        m_document->unlock(source);
    }
    auto after = m_document->allPlacements();
    // Replaced in place, so the other placements keep their indexes and the moved one can stay
    // selected.
    after.at(size_t(index)) = to;
    m_document->edit(QStringLiteral("押印の移動"), after, m_view->selected(), index);
}

void PdfStampWindow::deletePlacement(int index) {
    const int source = m_document->allPlacements().at(size_t(index)).seal;
    if (m_document->sources().at(size_t(source)).kind == StampSource::Kind::Theirs)
        return; // another program's stamp, or a signature's seal, stays as it is
    if (m_document->sources().at(size_t(source)).kind == StampSource::Kind::Ours) {
        if (!waitForSignatures())
            return;
        // Fetched after the wait, not before: a reference into the sources does not survive a
        // change of that vector.
        const StampSource &stamp = m_document->sources().at(size_t(source));
        if (const QString locked = whyLocked(*m_document, stamp, QStringLiteral("削除する")); !locked.isEmpty())
            return platform::showMessageBox(locked);
        // Asked for each deletion; having allowed a move does not answer this.
        if (!platform::askYesNo(QStringLiteral("%1を削除しますか？").arg(whoseSeal(*m_document, stamp))))
            return;
    }
    auto after = m_document->allPlacements();
    after.erase(after.begin() + index);
    // Later placements move down by one, so no index is kept as selected.
    m_document->edit(QStringLiteral("押印の削除"), after, m_view->selected(), -1);
}

void PdfStampWindow::updateControls() {
    const int pages = m_view->pageCount();
    {
        // Setting range and value would otherwise send valueChanged, as if the user had asked for
        // another page.
        const QSignalBlocker quiet(m_pageBox);
        m_pageBox->setRange(1, std::max(1, pages));
        // Pages count from 0 in the code and from 1 in the box. With no pages the range is still 1
        // to 1.
        m_pageBox->setValue(currentPage() + 1);
    }
    m_pageCount->setText(QStringLiteral(" / %1 ").arg(pages));
    if (isReadOnly())
        return;
    m_lastPlaceAction->setEnabled(m_document->lastPlaceFor(currentPage()).has_value());
    const StampChanges pending = m_document->changes();
    m_saveAction->setEnabled(!pending.empty());
    const int selected = m_view->selected();
    const auto &placements = m_document->allPlacements();
    // The index is tested before sourceOf, because the view's selection may not match the
    // placements; and a stamp of kind Theirs cannot be deleted.
    m_deleteAction->setEnabled(selected >= 0 && size_t(selected) < placements.size() &&
                               m_document->sourceOf(placements[size_t(selected)]).kind != StampSource::Kind::Theirs);
    const QUndoStack &undo = m_document->undoStack();
    // The selected stamp's text comes first, then the hint when nothing is pending, then the
    // count. Three new seals and one moved stamp read as 3 個 and 2 件 only if a second stamp was
    // changed too; each edit counts once.
    if (const QString stamp = selectedStampText(); !stamp.isEmpty())
        m_status->setText(stamp);
    else if (pending.empty() && undo.isClean())
        m_status->setText(QStringLiteral("ページをクリックすると印影を置きます（直径 %1 mm。欄や枠の中では真ん中に、Shift を押すと指した所に）。"
                                         "印影はドラッグで移動、Delete で削除できます")
                              .arg(QLocale::c().toString(m_document->currentSeal().size.diameterMm, 'g', 4)));
    else if (!undo.isClean())
        m_status->setText(pending.edits.empty()
                              ? QStringLiteral("押印 %1 個（未保存）").arg(pending.placements.size())
                              : QStringLiteral("押印 %1 個、押してあった印影の変更 %2 件（未保存）")
                                    .arg(pending.placements.size())
                                    .arg(pending.edits.size()));
}

// True only once the file is written; a cancelled question, a refused target or a failed write
// gives false and leaves the pending changes in place.
bool PdfStampWindow::save() {
    const StampChanges pending = m_document->changes();
    if (isReadOnly() || pending.empty())
        return false;
    const auto target = askSaveTarget(this, m_dialogs, *m_document);
    if (!target)
        return false;
    // Read once, so that confirmation and write go by the same choice whatever happens during the
    // wait.
    const bool flatten = m_flatten->isChecked();
    // What follows asks knowing the signatures as checked.
    if (!waitForSignatures())
        return false;
    // One signed seal and nothing else is what a certification for forms and signing allows.
    const bool onlyASignature = m_sign->isChecked() && !flatten && pending.placements.size() == 1 && pending.edits.empty();
    if (!confirmStamping(*m_document, *target, flatten, onlyASignature))
        return false;
    // Signing may give nothing, which ends the save before a byte is written; without signing the
    // changes go on as they are.
    const auto signedPending =
        m_sign->isChecked() ? PdfSigningFlow(this, m_dialogs, *m_document).withSignature(pending) : std::optional(pending);
    return signedPending && write(*target, *signedPending, flatten);
}

bool PdfStampWindow::write(const SaveTarget &target, const StampChanges &changes, bool flatten) {
    QString note;
    try {
        note = m_document->write(changes, flatten ? pdfstamp::StampMode::Flatten : pdfstamp::StampMode::Annotation, target.path);
    } catch (const pdfstamp::PdfProblem &problem) {
        // The file is no longer the one shown, so the changes do not fit it. Even after a reload
        // this save has failed and the user has to start it again.
        if (problem.kind == pdfstamp::PdfProblem::Kind::Changed)
            offerReload();
        else
            platform::showErrorBox(problem.message());
        return false;
    }
    // Written: whatever follows, the save is done and said so.
    showSaved(target.path, changes.placements);
    if (!note.isEmpty()) // what the user should know although it worked
        platform::showMessageBox(note);
    return true;
}

// Both the reading and the drawing of the saved file can fail. `why` collects either reason, and
// the end then reports the save as done and closes the window.
void PdfStampWindow::showSaved(const QString &target, const std::vector<pdfstamp::Placement> &written) {
    QString why;
    try {
        m_document->takeSaved(target, written);
        setWindowTitle(QStringLiteral("PDFに押印 - %1").arg(shownFileName(target)));
    } catch (const pdfstamp::PdfProblem &e) {
        why = QStringLiteral("保存した PDF を読み直せないため、この画面を閉じます\n%1").arg(e.message());
    }
    if (why.isEmpty()) {
        const auto problem = loadPages();
        if (!problem) {
            updateControls();
            // Set after updateControls, which writes its own text into the status line.
            m_status->setText(QStringLiteral("保存しました: %1").arg(QDir::toNativeSeparators(target)));
            return;
        }
        why = QStringLiteral("保存した PDF を表示できないため、この画面を閉じます\n%1").arg(*problem);
    }
    // Nothing to place on: what is shown is no longer the file, and the file is saved.
    platform::showMessageBox(QStringLiteral("%1 に保存しました。\n%2").arg(QDir::toNativeSeparators(target), why));
    // Not reject(), which could ask about unsaved seals although they have just been saved.
    QDialog::accept();
}

// Esc, 閉じる and the title bar's close all come here.
void PdfStampWindow::reject() {
    // Both tests are needed: the stack may hold steps that cancel out, such as a seal placed and
    // deleted again, and then nothing would be lost.
    if (!m_document->undoStack().isClean() && !m_document->changes().empty() &&
        !platform::askYesNo(QStringLiteral("保存していない押印があります。保存せずに閉じますか？")))
        return;
    QDialog::reject();
}
