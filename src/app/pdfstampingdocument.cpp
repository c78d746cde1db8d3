#include "pdfstampingdocument.h"
#include "pdfstampdialogs.h"

#include "pdf/module.h"
#include "platform/error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QScopeGuard>
#include <QThread>
#include <QUndoCommand>

#include <cmath>
#include <set>
#include <utility>

namespace {

// Signature checks still running when the application object goes are
// waited for (their time-out bounds it), so that the PDF module's
// libraries and Qt are not torn down under them, whether the program
// quits through its event loop or not. Touched on the GUI thread only.
std::set<QThread *> &runningChecks() {
    static std::set<QThread *> running;
    return running;
}

void waitForRunningChecks() {
    for (QThread *thread : runningChecks())
        thread->wait();
}

void keepUntilTheEnd(QThread *worker) {
    static const bool registered = [] {
        qAddPostRoutine(waitForRunningChecks);
        return true;
    }();
    (void)registered;
    runningChecks().insert(worker);
    QObject::connect(worker, &QObject::destroyed, [worker] { runningChecks().erase(worker); });
}

// Where a stamp on the document is, as a placement of its source.
pdfstamp::Placement placementOf(const pdfstamp::ExistingStamp &stamp, int source) {
    return {stamp.page, stamp.boxMm.center(), source};
}

bool samePlace(const pdfstamp::Placement &a, const pdfstamp::Placement &b) {
    return a.page == b.page && std::abs(a.centreMm.x() - b.centreMm.x()) < 1e-6 &&
           std::abs(a.centreMm.y() - b.centreMm.y()) < 1e-6;
}

// One change to the placements, undone by putting back what was there.
class PlacementEdit : public QUndoCommand {
public:
    PlacementEdit(PdfStampingDocument *document, const QString &what, std::vector<pdfstamp::Placement> after,
                  int selectedBefore, int selectedAfter)
        : QUndoCommand(what), m_document(document), m_before(document->allPlacements()), m_after(std::move(after)),
          m_selectedBefore(selectedBefore), m_selectedAfter(selectedAfter) {}
    void undo() override { m_document->setPlacements(m_before, m_selectedBefore); }
    void redo() override { m_document->setPlacements(m_after, m_selectedAfter); }

private:
    PdfStampingDocument *m_document;
    std::vector<pdfstamp::Placement> m_before, m_after;
    int m_selectedBefore, m_selectedAfter;
};

} // namespace

PdfStampingDocument::PdfStampingDocument(const QString &path, const QString &password, const SealForPdf &seal,
                                         Reader openPdf, SignatureChecker checkSignatures, bool readOnly, QObject *parent)
    : QObject(parent), m_path(path), m_password(password), m_openPdf(std::move(openPdf)),
      m_checkSignatures(std::move(checkSignatures)), m_readOnly(readOnly), m_author(seal.author) {
    m_sources.push_back({StampSource::Kind::New, seal, {}, {}});
}

// The undo stack says it is clean once more as it is destroyed: nobody hears it then.
PdfStampingDocument::~PdfStampingDocument() { QObject::disconnect(&m_undo, nullptr, nullptr, nullptr); }

std::unique_ptr<pdfstamp::PdfDocument> PdfStampingDocument::read(const QString &path) const {
    return m_openPdf ? m_openPdf(path, m_password) : pdfstamp::functions().open(path, m_password);
}

void PdfStampingDocument::take(pdfstamp::PdfDocument &document) {
    const std::vector<pdfstamp::ExistingStamp> onDocument = pdfstamp::functions().listStamps(document);
    // The seals placed here keep their order and looks; the document's stamps follow.
    std::vector<StampSource> sources;
    std::vector<int> moved(m_sources.size(), -1);
    for (size_t i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].kind != StampSource::Kind::New)
            continue;
        moved[i] = int(sources.size());
        sources.push_back(m_sources[i]);
    }
    std::vector<pdfstamp::Placement> placements;
    QStringList drawnApart; // by the view, which can move them: the pages leave them out
    const size_t firstOnDocument = sources.size();
    for (const pdfstamp::ExistingStamp &stamp : onDocument) {
        StampSource source;
        // A signed revision's stamps stay where they are, as the page draws
        // them; so does a signature's seal, its signature's own appearance.
        source.kind = stamp.ours && stamp.signatureField.isEmpty() && !m_readOnly ? StampSource::Kind::Ours
                                                                                   : StampSource::Kind::Theirs;
        source.stamp = stamp;
        drawnApart << (source.kind == StampSource::Kind::Ours ? stamp.id : QString());
        placements.push_back(placementOf(stamp, int(sources.size())));
        sources.push_back(source);
    }
    // Made together: one small document for all of them.
    std::vector<QImage> pictures = pdfstamp::functions().stampPictures(document, drawnApart, 300);
    for (size_t i = 0; i < pictures.size(); ++i)
        sources[firstOnDocument + i].picture = std::move(pictures[i]);
    for (pdfstamp::Placement p : m_placements) {
        if (size_t(p.seal) >= moved.size() || moved[size_t(p.seal)] < 0)
            continue;
        p.seal = moved[size_t(p.seal)];
        if (!pdfstamp::checkPlacement(document, p, sources[size_t(p.seal)].seal.size.diameterMm))
            placements.push_back(p);
    }
    std::map<int, std::vector<QRectF>> fieldBoxes;
    for (const pdfstamp::FieldBox &field : pdfstamp::functions().formFields(document))
        if (field.kind != pdfstamp::FieldBox::Kind::Other)
            fieldBoxes[field.page].push_back(field.boxMm);
    m_current = m_current >= 0 && size_t(m_current) < moved.size() && moved[size_t(m_current)] >= 0 ? moved[size_t(m_current)] : 0;
    m_sources = std::move(sources);
    m_placements = std::move(placements);
    m_snapBoxes = std::move(fieldBoxes);
    m_contentHash = document.contentHash();
    m_formKey = document.documentId().isEmpty() ? shownFileName(m_path) : QString::fromLatin1(document.documentId());
    m_certification = document.certification();
    m_signed = document.isSigned();
    m_repaired = document.repaired();
    m_pageSizes.clear();
    m_rotations.clear();
    for (int i = 0; i < document.pageCount(); ++i) {
        m_pageSizes.push_back(document.page(i).sizeMm);
        m_rotations.push_back(document.page(i).rotation);
    }
    emit documentTaken();
}

void PdfStampingDocument::reload() {
    const auto document = read(m_path);
    take(*document);
    m_undo.clear();
}

QString PdfStampingDocument::write(const StampChanges &changes, pdfstamp::StampMode mode, const QString &target) const {
    auto document = read(m_path);
    if (document->contentHash() != m_contentHash)
        throw pdfstamp::PdfProblem(pdfstamp::PdfProblem::Kind::Changed,
                                   QStringLiteral("PDF %1 は開いた後にほかのプログラムで変更されています").arg(shownFileName(m_path)));
    return pdfstamp::functions().saveStamped(*document, changes.placements, changes.seals, mode, target, changes.edits);
}

void PdfStampingDocument::takeSaved(const QString &path, const std::vector<pdfstamp::Placement> &written) {
    for (const pdfstamp::Placement &p : written) // the last on each page of this form
        m_lastPlaces = withPlace(std::move(m_lastPlaces), formPageKey(m_formKey, p.page), p.centreMm);
    // The steps go whether or not the file reads: what they undo is written.
    const auto forgetSteps = qScopeGuard([this] { m_undo.clear(); });
    const auto saved = read(path);
    m_path = path;
    // The seals are the file's own now: listed as its stamps, no longer placed.
    std::erase_if(m_placements, [this](const pdfstamp::Placement &p) { return sourceOf(p).kind == StampSource::Kind::New; });
    take(*saved);
}

QStringList PdfStampingDocument::stampsDrawnByTheView() const {
    QStringList ids;
    for (const StampSource &source : m_sources)
        if (source.kind == StampSource::Kind::Ours)
            ids << source.stamp.id;
    return ids;
}

void PdfStampingDocument::setAuthor(const QString &author) {
    if (author == m_author)
        return;
    m_author = author;
    emit authorChanged();
}

void PdfStampingDocument::placeNext(const SealForPdf &seal) {
    // A seal already placed keeps its look: the new one becomes a source of its own.
    const bool used = std::any_of(m_placements.begin(), m_placements.end(), [&](const pdfstamp::Placement &p) {
        return p.seal == m_current;
    });
    StampSource source;
    source.seal = seal;
    if (used) {
        m_current = int(m_sources.size());
        m_sources.push_back(source);
    } else {
        m_sources.at(size_t(m_current)) = source;
    }
    emit sourcesChanged();
}

std::vector<pdfstamp::Placement> PdfStampingDocument::placements() const {
    std::vector<pdfstamp::Placement> placed;
    for (const pdfstamp::Placement &p : m_placements)
        if (sourceOf(p).kind == StampSource::Kind::New)
            placed.push_back(p);
    return placed;
}

std::vector<std::pair<pdfstamp::ExistingStamp, std::optional<pdfstamp::Placement>>> PdfStampingDocument::stampsOnDocument() const {
    std::vector<std::pair<pdfstamp::ExistingStamp, std::optional<pdfstamp::Placement>>> stamps;
    for (size_t i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].kind == StampSource::Kind::New)
            continue;
        std::optional<pdfstamp::Placement> now;
        for (const pdfstamp::Placement &p : m_placements)
            if (size_t(p.seal) == i)
                now = p;
        stamps.emplace_back(m_sources[i].stamp, now);
    }
    return stamps;
}

bool PdfStampingDocument::isMoved(const pdfstamp::Placement &p) const {
    const StampSource &source = sourceOf(p);
    return source.kind == StampSource::Kind::Ours && !samePlace(p, placementOf(source.stamp, p.seal));
}

void PdfStampingDocument::edit(const QString &what, std::vector<pdfstamp::Placement> after, int selectedBefore, int selected) {
    m_undo.push(new PlacementEdit(this, what, std::move(after), selectedBefore, selected));
}

void PdfStampingDocument::setPlacements(std::vector<pdfstamp::Placement> placements, int selected) {
    m_placements = std::move(placements);
    emit placementsChanged(selected);
}

StampChanges PdfStampingDocument::changes() const {
    StampChanges changes;
    std::map<int, int> sealOf; // source -> index into changes.seals
    std::vector<bool> present(m_sources.size(), false);
    for (const pdfstamp::Placement &p : m_placements) {
        const StampSource &source = sourceOf(p);
        present[size_t(p.seal)] = true;
        if (source.kind == StampSource::Kind::New) {
            auto [it, added] = sealOf.emplace(p.seal, int(changes.seals.size()));
            if (added) {
                pdfstamp::SealStamp stamp;
                stamp.sealPdf = exporting::encodeSealPdf(source.seal.steps, source.seal.size);
                stamp.contents = source.seal.contents;
                stamp.created = QDateTime::currentDateTime();
                stamp.author = author();
                changes.seals.push_back(stamp);
            }
            changes.placements.push_back({p.page, p.centreMm, it->second});
        } else if (isMoved(p)) {
            changes.edits.push_back({source.stamp.id, pdfstamp::Placement{p.page, p.centreMm, 0}});
        }
    }
    for (size_t i = 0; i < m_sources.size(); ++i)
        if (m_sources[i].kind == StampSource::Kind::Ours && !present[i])
            changes.edits.push_back({m_sources[i].stamp.id, std::nullopt});
    return changes;
}

std::optional<QPointF> PdfStampingDocument::lastPlaceFor(int page) const {
    if (page < 0 || size_t(page) >= m_pageSizes.size())
        return std::nullopt;
    return lastPlaceOn(m_lastPlaces, m_formKey, page, m_pageSizes[size_t(page)]);
}

// What a worker found of the file's signatures.
struct PdfStampingDocument::CheckedSignatures {
    std::vector<pdfstamp::SignatureCheck> checks;
    std::optional<QString> problem; // why they could not be checked
    QByteArray contentHash;         // of the file as the worker read it
};

void PdfStampingDocument::checkSignatures(const pdfstamp::VerifyOptions &options) {
    if (!m_signed)
        return clearSignatures();
    const int generation = ++m_checkGeneration;
    // Revocation is asked online, up to seconds: the pages are shown
    // meanwhile. qpdf's objects belong to one thread, so the worker reads
    // the file again, and it owns all it uses: a window closed meanwhile
    // never waits for it, its results are dropped.
    auto checked = std::make_shared<CheckedSignatures>();
    QThread *worker = QThread::create([path = m_path, password = m_password, options, check = m_checkSignatures, checked] {
        try {
            const auto read = pdfstamp::functions().open(path, password);
            checked->contentHash = read->contentHash();
            checked->checks = check ? check(*read, options) : pdfstamp::functions().checkSignatures(*read, options);
        } catch (const platform::PlatformError &problem) { // a build without signatures, or unreadable ones
            checked->problem = problem.message();
        } catch (const std::exception &e) {
            checked->problem = QString::fromLocal8Bit(e.what());
        } catch (...) {
            checked->problem = QStringLiteral("署名を確認できません");
        }
    });
    connect(worker, &QThread::finished, this, [this, generation, checked] {
        takeCheckedSignatures(generation, std::move(*checked));
    });
    // finished comes while the thread still ends (its thread-local
    // data freed under the C runtime's locks): it is waited for, else
    // a process ending right after would stop it holding them, and
    // Windows' own teardown then waits for ever.
    connect(worker, &QThread::finished, worker, [worker] {
        worker->wait();
        worker->deleteLater();
    });
    keepUntilTheEnd(worker);
    setSignatureState({SignatureState::Stage::Checking, {}, {}});
    worker->start();
}

void PdfStampingDocument::clearSignatures() {
    ++m_checkGeneration;
    setSignatureState({});
}

void PdfStampingDocument::setSignatureProblem(const QString &problem) {
    ++m_checkGeneration;
    setSignatureState({SignatureState::Stage::Problem, {}, problem});
}

void PdfStampingDocument::takeCheckedSignatures(int generation, CheckedSignatures checked) {
    if (generation != m_checkGeneration)
        return; // a newer check replaces it
    if (checked.problem)
        setSignatureState({SignatureState::Stage::Problem, {}, *checked.problem});
    else if (checked.contentHash != m_contentHash) // what it checked is not what is shown
        setSignatureState({SignatureState::Stage::Problem, {},
                           QStringLiteral("PDF %1 は開いた後にほかのプログラムで変更されています").arg(shownFileName(m_path))});
    else
        setSignatureState({SignatureState::Stage::Checked, std::move(checked.checks), {}});
    emit signaturesChecked();
}

void PdfStampingDocument::setSignatureState(SignatureState state) {
    m_signatureState = std::move(state);
    emit signaturesChanged();
}

const pdfstamp::SignatureCheck *PdfStampingDocument::signatureOf(const pdfstamp::ExistingStamp &stamp) const {
    if (stamp.signatureField.isEmpty())
        return nullptr;
    for (const pdfstamp::SignatureCheck &check : m_signatureState.checks)
        if (check.field == stamp.signatureField)
            return &check;
    return nullptr;
}

const pdfstamp::SignatureCheck *PdfStampingDocument::signatureCovering(const pdfstamp::ExistingStamp &stamp) const {
    if (stamp.storedAt < 0)
        return nullptr;
    for (const pdfstamp::SignatureCheck &check : m_signatureState.checks)
        if (check.signedLength > stamp.storedAt && check.field != stamp.signatureField)
            return &check;
    return nullptr;
}
