#include "pdfstampwindow.h"
#include "undoactions.h"

#include "pdfpageview.h"
#include "pdfrenderer.h"
#include "placement.h"
#include "signaturelist.h"
#include "signedrevision.h"

#include "cli/sealrequest.h"
#include "cli/signaturewords.h"
#include "cli/trust.h"
#include "pdf/keyname.h"
#include "pdf/module.h"
#include "platform/boxes.h"
#include "platform/files.h"
#include "platform/product.h"
#include "platform/settingsstore.h"

#include <QAction>
#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUndoCommand>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <set>
#include <utility>

namespace {

constexpr double kScreenPixelsPerMm = 96 / 25.4;
// What the pages keep beside the lists, at the least: a page to place seals on.
constexpr int kPageRoom = 360;

QString shownName(const QString &path) { return QFileInfo(path).fileName(); }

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

// A seal with nothing stamped on it and no signature: its ring alone.
bool isBlank(const seal::SealSteps &steps) {
    for (const seal::SealStep &step : steps) {
        if (std::holds_alternative<seal::StrokeRecord>(step))
            return false;
        if (std::get<seal::StampRecord>(step).result == seal::StampResult::Drawn)
            return false;
    }
    return true;
}

// Where a stamp on the document is, as a placement of its source.
pdfstamp::Placement placementOf(const pdfstamp::ExistingStamp &stamp, int source) {
    return {stamp.page, stamp.boxMm.center(), source};
}

// The stamp list's columns: ページ, 押した人, 日時, 印影, 署名.
constexpr int kStampColumns = 5;
constexpr int kSignatureColumn = 4;

QString shownTime(const QDateTime &t) {
    return t.isValid() ? QLocale::c().toString(t.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

// A signature in short, in --verify's words: its signer, its verdict and
// whether it holds and is trusted.
QString signatureShort(const pdfstamp::SignatureCheck &check) {
    return QStringLiteral("%1（%2・%3）")
        .arg(check.signer.isEmpty() ? QStringLiteral("（不明）") : check.signer, cli::verdictWords(check.verdict()),
             !check.valid ? QStringLiteral("壊れている") : check.trusted ? QStringLiteral("信頼できる") : QStringLiteral("信頼できない"));
}

// A length in millimetres as a user reads it: "18", "21.9".
QString millimetres(double mm) { return QLocale::c().toString(std::round(mm * 10) / 10, 'g', 6); }

// A tree's columns at their contents' widths, with its frame and room for its scroll bar.
int wantedWidth(const QTreeWidget *tree) {
    const QAbstractItemView *view = tree; // the tree's own measure, public as a view's
    int width = 0;
    for (int column = 0; column < tree->columnCount(); ++column)
        if (!tree->isColumnHidden(column))
            width += std::max({tree->header()->minimumSectionSize(), tree->header()->sectionSizeHint(column),
                               view->sizeHintForColumn(column)});
    return width + 2 * tree->frameWidth() + tree->verticalScrollBar()->sizeHint().width();
}

// The controls under the pages in two parts: side by side where the window
// is wide enough for both, else one above the other, so that on a small or
// scaled screen every control stays whole and the window still fits.
class WrappingRow : public QWidget {
public:
    explicit WrappingRow(QWidget *parent) : QWidget(parent), m_row(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
        for (QHBoxLayout *part : {m_first, m_second}) {
            part->setContentsMargins(0, 0, 0, 0);
            m_row->addLayout(part);
        }
    }
    QBoxLayout *row() const { return m_row; }
    QHBoxLayout *first() const { return m_first; }
    QHBoxLayout *second() const { return m_second; }
    // As narrow as the wider part, as high as the parts are laid out now.
    QSize minimumSizeHint() const override {
        const QMargins margins = m_row->contentsMargins();
        return {std::max(m_first->minimumSize().width(), m_second->minimumSize().width()) + margins.left() + margins.right(),
                m_row->minimumSize().height()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        const QMargins margins = m_row->contentsMargins();
        const int oneRow = m_first->sizeHint().width() + std::max(0, m_row->spacing()) + m_second->sizeHint().width() +
                           margins.left() + margins.right();
        const auto direction = width() >= oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (m_row->direction() != direction)
            m_row->setDirection(direction);
    }

private:
    QBoxLayout *m_row;
    QHBoxLayout *m_first = new QHBoxLayout;
    QHBoxLayout *m_second = new QHBoxLayout;
};

bool samePlace(const pdfstamp::Placement &a, const pdfstamp::Placement &b) {
    return a.page == b.page && std::abs(a.centreMm.x() - b.centreMm.x()) < 1e-6 &&
           std::abs(a.centreMm.y() - b.centreMm.y()) < 1e-6;
}

} // namespace

// One change to the placements, undone by putting back what was there.
class PlacementEdit : public QUndoCommand {
public:
    PlacementEdit(PdfStampWindow *window, const QString &what, std::vector<pdfstamp::Placement> after, int selected)
        : QUndoCommand(what), m_window(window), m_before(window->m_placements), m_after(std::move(after)),
          m_selectedBefore(window->m_view->selected()), m_selectedAfter(selected) {}
    void undo() override { m_window->setPlacements(m_before, m_selectedBefore); }
    void redo() override { m_window->setPlacements(m_after, m_selectedAfter); }

private:
    PdfStampWindow *m_window;
    std::vector<pdfstamp::Placement> m_before, m_after;
    int m_selectedBefore, m_selectedAfter;
};

PdfStampDialogs PdfStampDialogs::standard() {
    PdfStampDialogs dialogs;
    dialogs.askSavePath = [](QWidget *parent, const QString &suggested) -> std::optional<QString> {
        QString path = QFileDialog::getSaveFileName(
            parent,
            QStringLiteral("押印した PDF の保存（既定では元の PDF の隣に %1）").arg(shownName(suggested)),
            suggested, QStringLiteral("PDF (*.pdf)"), nullptr, QFileDialog::DontConfirmOverwrite);
        if (path.isEmpty())
            return std::nullopt;
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".pdf");
        return path;
    };
    dialogs.askSigningKey = [](QWidget *parent, const SigningChoice &last) -> std::optional<SigningChoice> {
        SigningDialog dialog(last, pdfstamp::functions().storeSigningKeys(), parent);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.choice();
    };
    dialogs.askPassword = [](QWidget *parent, const QString &prompt) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, QStringLiteral("パスワード"), prompt, QLineEdit::Password,
                                                   QString(), &ok);
        if (!ok)
            return std::nullopt;
        return text;
    };
    dialogs.openSettings = [] { return platform::createUserSettingsStore(platform::kProductName); };
    dialogs.trust = TrustDialog::Environment::standard();
    // OpenSSL in the PDF module reads the certificates; without the module
    // the list shows the names they were added as.
    if (!pdfstamp::unavailableReason())
        dialogs.trust.describe = [](const QByteArray &pem) -> std::optional<CertificateFacts> {
            if (const auto summary = pdfstamp::functions().certificateSummary(pem))
                return CertificateFacts{summary->subject, summary->issuer, summary->notAfter};
            return std::nullopt;
        };
    return dialogs;
}

PdfStampWindow *PdfStampWindow::open(const QString &path, const SealForPdf &seal, PdfStampDialogs dialogs,
                                     QWidget *parent) {
    QString password;
    std::unique_ptr<pdfstamp::PdfDocument> document;
    while (!document) {
        try {
            document = dialogs.openPdf ? dialogs.openPdf(path, password) : pdfstamp::functions().open(path, password);
        } catch (const pdfstamp::PdfProblem &problem) {
            using Kind = pdfstamp::PdfProblem::Kind;
            if (problem.kind != Kind::PasswordNeeded && problem.kind != Kind::WrongPassword) {
                platform::showErrorBox(problem.message());
                return nullptr;
            }
            if (problem.kind == Kind::WrongPassword)
                platform::showErrorBox(problem.message());
            const auto given =
                dialogs.askPassword(parent, QStringLiteral("PDF %1 はパスワードで保護されています。パスワード:").arg(shownName(path)));
            if (!given)
                return nullptr;
            password = *given;
        }
    }
    if (document->certification() == pdfstamp::PdfDocument::Certification::NoChanges) {
        platform::showErrorBox(QStringLiteral("PDF %1 は作成者の証明署名によって変更が禁止されています").arg(shownName(path)));
        return nullptr;
    }
    if (document->repaired())
        platform::showMessageBox(QStringLiteral("PDF %1 は壊れているため、元のファイルには押印を書き加えられません。"
                                                "保存すると、修復した写しを別の名前で作ります")
                                     .arg(shownName(path)));
    auto *window = new PdfStampWindow(path, password, seal, std::move(dialogs), parent);
    try {
        window->takeDocument(*document);
    } catch (const pdfstamp::PdfProblem &problem) {
        platform::showErrorBox(problem.message());
        delete window;
        return nullptr;
    }
    if (!window->loadPages()) {
        delete window;
        return nullptr;
    }
    window->updateControls();
    return window;
}

void PdfStampWindow::takeDocument(pdfstamp::PdfDocument &document) {
    const std::vector<pdfstamp::ExistingStamp> onDocument = pdfstamp::functions().listStamps(document);
    // The seals placed here keep their order and looks; the document's stamps follow.
    std::vector<Source> sources;
    std::vector<int> moved(m_sources.size(), -1);
    for (size_t i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].kind != Source::Kind::New)
            continue;
        moved[i] = int(sources.size());
        sources.push_back(m_sources[i]);
    }
    m_current = m_current >= 0 && size_t(m_current) < moved.size() && moved[size_t(m_current)] >= 0 ? moved[size_t(m_current)] : 0;
    std::vector<pdfstamp::Placement> placements;
    for (const pdfstamp::ExistingStamp &stamp : onDocument) {
        Source source;
        // A signed revision's stamps stay where they are, as the page draws
        // them; so does a signature's seal, its signature's own appearance.
        source.kind = stamp.ours && stamp.signatureField.isEmpty() && !m_readOnly ? Source::Kind::Ours : Source::Kind::Theirs;
        source.stamp = stamp;
        if (source.kind == Source::Kind::Ours) // drawn by the view, which can move it: the pages leave it out
            source.picture = pdfstamp::functions().stampPicture(document, stamp.id, 300);
        placements.push_back(placementOf(stamp, int(sources.size())));
        sources.push_back(source);
    }
    for (pdfstamp::Placement p : m_placements) {
        if (size_t(p.seal) >= moved.size() || moved[size_t(p.seal)] < 0)
            continue;
        p.seal = moved[size_t(p.seal)];
        if (!pdfstamp::checkPlacement(document, p, sources[size_t(p.seal)].seal.size.diameterMm))
            placements.push_back(p);
    }
    m_sources = std::move(sources);
    m_placements = std::move(placements);
    m_contentHash = document.contentHash();
    m_formKey = document.documentId().isEmpty() ? shownName(m_path) : QString::fromLatin1(document.documentId());
    m_certification = document.certification();
    m_signed = document.isSigned();
    listSignatures(document);
    m_repaired = document.repaired();
    std::vector<QSizeF> pages;
    m_rotations.clear();
    for (int i = 0; i < document.pageCount(); ++i) {
        pages.push_back(document.page(i).sizeMm);
        m_rotations.push_back(document.page(i).rotation);
    }
    m_pageSizes = pages;
    m_view->setPages(std::move(pages));
    // Seals snap into the form's text and signature fields.
    std::map<int, std::vector<QRectF>> fieldBoxes;
    for (const pdfstamp::FieldBox &field : pdfstamp::functions().formFields(document))
        if (field.kind != pdfstamp::FieldBox::Kind::Other)
            fieldBoxes[field.page].push_back(field.boxMm);
    m_view->setSnapBoxes(std::move(fieldBoxes));
    updateLooks();
    m_view->setPlacements(m_placements);
    m_view->setSelected(-1);
    updateList();
}

void PdfStampWindow::updateLooks() {
    std::vector<SealLook> looks;
    for (const Source &source : m_sources) {
        SealLook look;
        switch (source.kind) {
        case Source::Kind::New:
            if (!m_readOnly) // nothing follows the pointer where nothing is placed
                look = {source.seal.steps, source.seal.size, {}, source.seal.size.diameterMm, true};
            break;
        case Source::Kind::Ours:
            look = {{}, {}, source.picture, std::max(source.stamp.boxMm.width(), source.stamp.boxMm.height()), true};
            break;
        case Source::Kind::Theirs:
            look = {{}, {}, {}, std::max(source.stamp.boxMm.width(), source.stamp.boxMm.height()), false};
            break;
        }
        looks.push_back(look);
    }
    m_view->setLooks(std::move(looks), m_current);
}

std::vector<pdfstamp::Placement> PdfStampWindow::placements() const {
    std::vector<pdfstamp::Placement> placed;
    for (const pdfstamp::Placement &p : m_placements)
        if (m_sources.at(size_t(p.seal)).kind == Source::Kind::New)
            placed.push_back(p);
    return placed;
}

std::vector<std::pair<pdfstamp::ExistingStamp, std::optional<pdfstamp::Placement>>> PdfStampWindow::stampsOnDocument() const {
    std::vector<std::pair<pdfstamp::ExistingStamp, std::optional<pdfstamp::Placement>>> stamps;
    for (size_t i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].kind == Source::Kind::New)
            continue;
        std::optional<pdfstamp::Placement> now;
        for (const pdfstamp::Placement &p : m_placements)
            if (size_t(p.seal) == i)
                now = p;
        stamps.emplace_back(m_sources[i].stamp, now);
    }
    return stamps;
}

QString PdfStampWindow::author() const { return m_authorEdit->text().trimmed(); }

void PdfStampWindow::setLastPlaces(LastPlaces places) {
    m_lastPlaces = std::move(places);
    updateControls();
}

QString PdfStampWindow::pageSizeKey(QSizeF mm) {
    return QStringLiteral("%1x%2").arg(std::lround(mm.width())).arg(std::lround(mm.height()));
}

QString PdfStampWindow::formPageKey(const QString &form, int page) {
    // Encoded, a name keeps no ';', ':' or ',' to confuse the list.
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(QUrl::toPercentEncoding(form)), QString::number(page + 1));
}

PdfStampWindow::LastPlaces PdfStampWindow::withPlace(LastPlaces places, const QString &key, QPointF centre) {
    constexpr int kFormsKept = 300;
    places.erase(std::remove_if(places.begin(), places.end(), [&](const auto &place) { return place.first == key; }), places.end());
    places.emplace_back(key, centre);
    // The forms stamped longest ago go first; the sizes of old are few and stay.
    const auto isForm = [](const auto &place) { return place.first.contains(QLatin1Char(':')); };
    for (auto forms = std::count_if(places.begin(), places.end(), isForm); forms > kFormsKept; --forms)
        places.erase(std::find_if(places.begin(), places.end(), isForm));
    return places;
}

QString PdfStampWindow::lastPlacesText(const LastPlaces &places) {
    QStringList parts;
    for (const auto &[key, centre] : places)
        parts << QStringLiteral("%1:%2,%3").arg(key, QString::number(centre.x(), 'f', 1), QString::number(centre.y(), 'f', 1));
    return parts.join(QLatin1Char(';'));
}

PdfStampWindow::LastPlaces PdfStampWindow::lastPlacesFrom(const QString &text) {
    // What does not read is left out: the places are a convenience. A key
    // is a page size ("210x297") or a form's page ("<ID or encoded name>:<page>").
    static const QRegularExpression part(QStringLiteral(
        R"(^(\d{1,5}x\d{1,5}|[A-Za-z0-9%._~-]{1,1000}:[1-9]\d{0,5}):(\d{1,5}(?:\.\d)?),(\d{1,5}(?:\.\d)?)$)"));
    LastPlaces places;
    for (const QString &item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = part.match(item.trimmed());
        if (m.hasMatch())
            places = withPlace(std::move(places), m.captured(1), QPointF(m.captured(2).toDouble(), m.captured(3).toDouble()));
    }
    return places;
}

std::optional<QPointF> PdfStampWindow::lastPlaceFor(int page) const {
    if (page < 0 || size_t(page) >= m_pageSizes.size())
        return std::nullopt;
    for (const QString &key : {formPageKey(m_formKey, page), pageSizeKey(m_pageSizes[size_t(page)])}) {
        const auto found = std::find_if(m_lastPlaces.begin(), m_lastPlaces.end(), [&](const auto &place) { return place.first == key; });
        if (found != m_lastPlaces.end())
            return found->second;
    }
    return std::nullopt;
}

void PdfStampWindow::setSealBook(std::vector<seal::BookSeal> book, const QDate &today) {
    m_book = std::move(book);
    m_today = today;
    const QSignalBlocker quiet(m_sealChoice);
    m_sealChoice->clear();
    m_sealChoice->addItem(QStringLiteral("メイン画面の印影"));
    for (const seal::BookSeal &entry : m_book)
        m_sealChoice->addItem(entry.name);
    m_sealChoice->setEnabled(!m_book.empty());
}

void PdfStampWindow::useSeal(const SealForPdf &seal) {
    m_mainSeal = seal;
    if (m_sealChoice->currentIndex() > 0)
        return; // a seal of the book is chosen: the main window's waits
    const SealForPdf &shown = m_sources.at(size_t(m_current)).seal;
    if (shown.steps == seal.steps && shown.size.diameterMm == seal.size.diameterMm)
        return;
    placeNext(seal);
}

void PdfStampWindow::placeNext(const SealForPdf &seal) {
    Source &current = m_sources.at(size_t(m_current));
    // A seal already placed keeps its look: the new one becomes a source of its own.
    const bool used = std::any_of(m_placements.begin(), m_placements.end(), [&](const pdfstamp::Placement &p) {
        return p.seal == m_current;
    });
    Source source;
    source.seal = seal;
    if (used) {
        m_current = int(m_sources.size());
        m_sources.push_back(source);
    } else {
        current = source;
    }
    updateLooks();
    updateControls();
}

PdfStampWindow::Changes PdfStampWindow::changes() const {
    Changes changes;
    std::map<int, int> sealOf; // source -> index into changes.seals
    std::vector<bool> present(m_sources.size(), false);
    for (const pdfstamp::Placement &p : m_placements) {
        const Source &source = m_sources.at(size_t(p.seal));
        present[size_t(p.seal)] = true;
        if (source.kind == Source::Kind::New) {
            auto [it, added] = sealOf.emplace(p.seal, int(changes.seals.size()));
            if (added) {
                pdfstamp::SealStamp stamp;
                stamp.sealPdf = exporting::encodeSealPdf(source.seal.steps, source.seal.size);
                stamp.ringDiameterMm = source.seal.size.diameterMm;
                stamp.contents = source.seal.contents;
                stamp.created = QDateTime::currentDateTime();
                stamp.author = author();
                changes.seals.push_back(stamp);
            }
            changes.placements.push_back({p.page, p.centreMm, it->second});
        } else if (source.kind == Source::Kind::Ours && !samePlace(p, placementOf(source.stamp, p.seal))) {
            changes.edits.push_back({source.stamp.id, pdfstamp::Placement{p.page, p.centreMm, 0}});
        }
    }
    for (size_t i = 0; i < m_sources.size(); ++i)
        if (m_sources[i].kind == Source::Kind::Ours && !present[i])
            changes.edits.push_back({m_sources[i].stamp.id, std::nullopt});
    return changes;
}

void PdfStampWindow::updateList() {
    const QSignalBlocker quiet(m_stampList);
    m_stampList->clear();
    bool signedSeals = false;
    for (size_t i = 0; i < m_placements.size(); ++i) {
        const pdfstamp::Placement &p = m_placements[i];
        const Source &source = m_sources.at(size_t(p.seal));
        QStringList cells{QString::number(p.page + 1)};
        QString signature, report;
        if (source.kind == Source::Kind::New) {
            cells << author() << QStringLiteral("（未保存）") << QStringLiteral("新しい印影");
        } else {
            const bool moved = source.kind == Source::Kind::Ours && !samePlace(p, placementOf(source.stamp, p.seal));
            // When it was made: a seal moved later keeps its day.
            const QDateTime made = source.stamp.created.isValid() ? source.stamp.created : source.stamp.date;
            cells << source.stamp.author << shownTime(made)
                  << (!source.stamp.ours ? QStringLiteral("ほかのソフト")
                      : moved            ? QStringLiteral("SEALDAY（移動・未保存）")
                                         : QStringLiteral("SEALDAY"));
            if (!source.stamp.signatureField.isEmpty()) {
                signedSeals = true;
                if (m_checkingSignatures) {
                    signature = QStringLiteral("確認中…");
                } else if (const pdfstamp::SignatureCheck *check = signatureOf(source.stamp)) {
                    signature = signatureShort(*check);
                    report = cli::signatureReport(int(check - m_signatures->checks().data()) + 1, *check).join(QLatin1Char('\n'));
                } else {
                    signature = QStringLiteral("（確かめられません）");
                }
            }
        }
        cells << signature;
        auto *item = new QTreeWidgetItem(m_stampList, cells);
        item->setData(0, Qt::UserRole, int(i));
        const QString contents = source.kind == Source::Kind::New ? source.seal.contents : source.stamp.contents;
        for (int column = 0; column < kStampColumns; ++column)
            item->setToolTip(column, column == kSignatureColumn && !report.isEmpty() ? report : contents);
        if (int(i) == m_view->selected())
            m_stampList->setCurrentItem(item);
    }
    // The signature's column only where a seal is a signature.
    m_stampList->setColumnHidden(kSignatureColumn, !signedSeals);
    if (m_fitted)
        fitLists();
}

// What a worker found of the file's signatures.
struct PdfStampWindow::CheckedSignatures {
    std::vector<pdfstamp::SignatureCheck> checks;
    std::optional<QString> problem; // why they could not be checked
    QByteArray contentHash;         // of the file as the worker read it
};

void PdfStampWindow::listSignatures(pdfstamp::PdfDocument &document) {
    const int generation = ++m_checkGeneration;
    m_checkingSignatures = false;
    if (!document.isSigned()) {
        m_signatures->setChecks({});
    } else {
        std::optional<pdfstamp::VerifyOptions> options;
        try {
            options = pdfstamp::VerifyOptions(cli::trustedPem(trustedCertificates()));
        } catch (const platform::PlatformError &problem) { // settings that cannot be read
            m_signatures->setProblem(problem.message());
        }
        if (options) {
            m_checkingSignatures = true;
            m_signatures->setChecking();
            // Revocation is asked online, up to seconds: the pages are shown
            // meanwhile. qpdf's objects belong to one thread, so the worker
            // reads the file again, and it owns all it uses: a window closed
            // meanwhile never waits for it, its results are dropped.
            auto checked = std::make_shared<CheckedSignatures>();
            QThread *worker = QThread::create([path = m_path, password = m_password, options = *std::move(options),
                                               check = m_dialogs.checkSignatures, checked] {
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
            connect(worker, &QThread::finished, worker, &QObject::deleteLater);
            keepUntilTheEnd(worker);
            worker->start();
        }
    }
    m_signatures->setVisible(!m_signatures->isEmpty());
    if (m_fitted)
        fitLists();
}

void PdfStampWindow::takeCheckedSignatures(int generation, CheckedSignatures checked) {
    if (generation != m_checkGeneration)
        return; // a newer check replaces it
    m_checkingSignatures = false;
    if (checked.problem)
        m_signatures->setProblem(*checked.problem);
    else if (checked.contentHash != m_contentHash) // what it checked is not what is shown
        m_signatures->setProblem(QStringLiteral("PDF %1 は開いた後にほかのプログラムで変更されています").arg(shownName(m_path)));
    else
        m_signatures->setChecks(std::move(checked.checks));
    m_signatures->setVisible(!m_signatures->isEmpty());
    updateList();
    updateControls();
    emit signaturesChecked();
}

bool PdfStampWindow::waitForSignatures() {
    if (!m_checkingSignatures)
        return true;
    QProgressDialog progress(QStringLiteral("署名を確認しています…"), QStringLiteral("キャンセル"), 0, 0, this);
    progress.setObjectName(QStringLiteral("signatureCheckProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    connect(this, &PdfStampWindow::signaturesChecked, &progress, &QDialog::accept);
    progress.exec();
    return !m_checkingSignatures;
}

std::vector<cli::TrustedCertificate> PdfStampWindow::trustedCertificates() const {
    if (!m_dialogs.openSettings)
        return {};
    return cli::readTrustedCertificates(*m_dialogs.openSettings());
}

void PdfStampWindow::checkSignaturesAgain() {
    try {
        const auto document = read(m_path);
        if (document->contentHash() != m_contentHash)
            return offerReload(); // its signatures are listed as it is read again
        listSignatures(*document);
    } catch (const pdfstamp::PdfProblem &problem) {
        platform::showErrorBox(problem.message());
    }
    for (PdfStampWindow *revision : findChildren<PdfStampWindow *>(Qt::FindDirectChildrenOnly))
        revision->checkSignaturesAgain();
}

void PdfStampWindow::showTrustedCertificates() {
    TrustDialog::Environment environment = m_dialogs.trust;
    environment.keep = [this](const std::vector<cli::TrustedCertificate> &certificates) {
        try {
            cli::writeTrustedCertificates(*m_dialogs.openSettings(), certificates);
            return true;
        } catch (const platform::PlatformError &e) {
            platform::showErrorBox(e.message());
            return false;
        }
    };
    auto *dialog = new TrustDialog(trustedCertificates(), environment, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        if (dialog->changed())
            checkSignaturesAgain();
    });
    dialog->open();
}

void PdfStampWindow::showSignedVersion(int signature) {
    const pdfstamp::SignatureCheck check = m_signatures->checks().at(size_t(signature));
    // A copy of our own, gone with its window: the original is never what it shows.
    platform::clearSystemError();
    auto scratch = std::make_unique<QTemporaryDir>();
    if (!scratch->isValid()) {
        const int error = platform::lastSystemError();
        platform::showErrorBox(QStringLiteral("署名した版を置く一時フォルダを作れません\n%1")
                                   .arg(error != 0 ? platform::systemReason(error) : scratch->errorString()));
        return;
    }
    const QString copy = scratch->filePath(shownName(m_path));
    QString why;
    switch (copySignedRevision(m_path, m_contentHash, check.signedLength, copy, &why)) {
    case RevisionCopy::Changed:
        return offerReload();
    case RevisionCopy::Failed:
        platform::showErrorBox(QStringLiteral("PDF %1 の署名した版を作れません\n%2").arg(shownName(m_path), why));
        return;
    case RevisionCopy::Copied:
        break;
    }
    std::unique_ptr<pdfstamp::PdfDocument> document;
    try {
        document = read(copy);
    } catch (const pdfstamp::PdfProblem &problem) {
        platform::showErrorBox(problem.message());
        return;
    }
    auto *window = new PdfStampWindow(copy, m_password, m_mainSeal, m_dialogs, this, true);
    window->m_scratch = std::move(scratch);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("署名した版（読み取り専用） - %1（%2 の署名）")
                               .arg(shownName(m_path), check.signer.isEmpty() ? check.field : check.signer));
    try {
        window->takeDocument(*document);
    } catch (const pdfstamp::PdfProblem &problem) {
        platform::showErrorBox(problem.message());
        delete window;
        return;
    }
    if (!window->loadPages()) {
        delete window;
        return;
    }
    window->updateControls();
    window->show();
}

void PdfStampWindow::showPlace(int page, const QRectF &boxMm) {
    if (page < 0 || page >= m_view->pageCount())
        return;
    if (boxMm.isEmpty())
        return showPage(page);
    const QPoint at = m_view->pointOf({page, boxMm.center(), 0});
    m_scroll->ensureVisible(at.x(), at.y(), m_scroll->viewport()->width() / 3, m_scroll->viewport()->height() / 3);
    requestVisiblePages();
}

// What a signed revision's window leaves out: everything that places or saves.
void PdfStampWindow::makeReadOnly() {
    for (const char *name : {"pdfUndoAction", "pdfRedoAction", "deletePlacementAction", "lastPlaceAction"}) {
        auto *action = findChild<QAction *>(QLatin1String(name));
        action->setEnabled(false);
        action->setVisible(false);
    }
    m_saveAction->setEnabled(false);
    for (QWidget *control : std::initializer_list<QWidget *>{m_sealChoice, m_authorEdit, m_flatten, m_sign,
                                                            findChild<QPushButton *>(QStringLiteral("pdfSaveButton"))})
        control->hide();
    for (QLabel *label : findChildren<QLabel *>())
        if (label->buddy() == m_sealChoice || label->buddy() == m_authorEdit)
            label->hide();
    m_status->setText(QStringLiteral("署名したときの文書です（読み取り専用）。押印も保存もできません"));
}

void PdfStampWindow::listSelected() {
    const QTreeWidgetItem *item = m_stampList->currentItem();
    if (!item)
        return;
    const int index = item->data(0, Qt::UserRole).toInt();
    m_view->setSelected(index);
    const QPoint at = m_view->pointOf(m_placements.at(size_t(index)));
    m_scroll->ensureVisible(at.x(), at.y(), m_scroll->viewport()->width() / 3, m_scroll->viewport()->height() / 3);
    requestVisiblePages();
}

void PdfStampWindow::offerReload() {
    if (!platform::askYesNo(QStringLiteral("PDF %1 は開いた後にほかのプログラムで変更されています。\n"
                                           "開き直しますか？（置いた印影は、新しいページに収まるものが残ります）")
                                .arg(shownName(m_path))))
        return;
    std::unique_ptr<pdfstamp::PdfDocument> document;
    try {
        document = read(m_path);
    } catch (const pdfstamp::PdfProblem &problem) {
        platform::showErrorBox(problem.message());
        return;
    }
    try {
        takeDocument(*document);
    } catch (const pdfstamp::PdfProblem &problem) {
        platform::showErrorBox(problem.message());
        return;
    }
    m_undo.clear();
    loadPages();
    updateControls();
}

PdfStampWindow::PdfStampWindow(const QString &path, const QString &password, const SealForPdf &seal,
                               PdfStampDialogs dialogs, QWidget *parent, bool readOnly)
    : QDialog(parent), m_path(path), m_password(password), m_dialogs(std::move(dialogs)), m_readOnly(readOnly) {
    m_sources.push_back({Source::Kind::New, seal, {}, {}});
    m_mainSeal = seal;
    setObjectName(QStringLiteral("pdfStampWindow"));
    setWindowTitle(QStringLiteral("PDFに押印 - %1").arg(shownName(path)));
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const ToolBarActions actions = buildToolBar(layout);
    buildPageArea(layout);
    buildBottomRow(layout);
    connectControls(actions);
    if (m_readOnly)
        makeReadOnly();

    const QRect screen = (parent ? parent->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    resize(std::min(900, screen.width() * 9 / 10), std::min(1000, screen.height() * 9 / 10));
}

PdfStampWindow::ToolBarActions PdfStampWindow::buildToolBar(QVBoxLayout *layout) {
    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("pdfToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(bar);

    auto action = [&](const QString &text, const QString &name, QKeySequence keys = {}) {
        auto *a = new QAction(text, this);
        a->setObjectName(name);
        if (!keys.isEmpty())
            a->setShortcut(keys);
        bar->addAction(a);
        return a;
    };
    ToolBarActions made;
    QAction *&previous = made.previous;
    QAction *&next = made.next;
    QAction *&zoomIn = made.zoomIn;
    QAction *&zoomOut = made.zoomOut;
    QAction *&fit = made.fit;
    previous = action(QStringLiteral("前のページ"), QStringLiteral("previousPageAction"), QKeySequence(Qt::CTRL | Qt::Key_PageUp));
    m_pageBox = new QSpinBox(this);
    m_pageBox->setObjectName(QStringLiteral("pageBox"));
    m_pageBox->setKeyboardTracking(false);
    bar->addWidget(m_pageBox);
    m_pageCount = new QLabel(this);
    bar->addWidget(m_pageCount);
    next = action(QStringLiteral("次のページ"), QStringLiteral("nextPageAction"), QKeySequence(Qt::CTRL | Qt::Key_PageDown));
    bar->addSeparator();
    zoomOut = action(QStringLiteral("縮小"), QStringLiteral("pdfZoomOutAction"), QKeySequence::ZoomOut);
    zoomIn = action(QStringLiteral("拡大"), QStringLiteral("pdfZoomInAction"), QKeySequence::ZoomIn);
    fit = action(QStringLiteral("幅に合わせる"), QStringLiteral("fitWidthAction"));
    bar->addSeparator();
    QAction *undo = action(QStringLiteral("元に戻す"), QStringLiteral("pdfUndoAction"), QKeySequence::Undo);
    QAction *redo = action(QStringLiteral("やり直し"), QStringLiteral("pdfRedoAction"));
    redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    followUndo(undo, m_undo);
    followRedo(redo, m_undo);
    connect(undo, &QAction::triggered, &m_undo, &QUndoStack::undo);
    connect(redo, &QAction::triggered, &m_undo, &QUndoStack::redo);
    m_deleteAction = action(QStringLiteral("削除"), QStringLiteral("deletePlacementAction"));
    m_lastPlaceAction = action(QStringLiteral("前回の位置"), QStringLiteral("lastPlaceAction"), QKeySequence(Qt::CTRL | Qt::Key_L));
    m_lastPlaceAction->setToolTip(QStringLiteral("この大きさのページに前回押した位置に、印影を置きます (Ctrl+L)"));
    // Saving and closing stay in sight below the pages however narrow the window.
    m_saveAction = new QAction(QStringLiteral("保存(&S)..."), this);
    m_saveAction->setObjectName(QStringLiteral("pdfSaveAction"));
    m_saveAction->setShortcut(QKeySequence::Save);
    addAction(m_saveAction);
    return made;
}

void PdfStampWindow::buildPageArea(QVBoxLayout *layout) {
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("pdfScrollArea"));
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_view = new PdfPageView;
    m_scroll->setWidget(m_view);
    // Beside the pages: every seal on them, the document's and the new.
    m_stampList = new QTreeWidget(this);
    m_stampList->setObjectName(QStringLiteral("stampList"));
    m_stampList->setHeaderLabels({QStringLiteral("ページ"), QStringLiteral("押した人"), QStringLiteral("日時"), QStringLiteral("印影"),
                                  QStringLiteral("署名")});
    m_stampList->setRootIsDecorated(false);
    m_stampList->setAllColumnsShowFocus(true);
    m_stampList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_stampList->header()->setStretchLastSection(false); // a stretched column keeps a width of its own
    // Under them, the document's signatures: who, when, whether they hold.
    m_signatures = new SignatureList(this);
    m_signatures->setTrustOffered(bool(m_dialogs.openSettings));
    m_signatures->hide();
    auto *lists = new QSplitter(Qt::Vertical, this);
    lists->addWidget(m_stampList);
    lists->addWidget(m_signatures);
    auto *split = new QSplitter(this);
    split->setObjectName(QStringLiteral("pdfSplitter"));
    split->addWidget(m_scroll);
    split->addWidget(lists);
    split->setStretchFactor(0, 1);
    split->setCollapsible(0, false);
    connect(split, &QSplitter::splitterMoved, this, [this] { m_listsSized = true; });
    layout->addWidget(split, 1);
    m_renderer = new PdfRenderer(this);
}

void PdfStampWindow::buildBottomRow(QVBoxLayout *layout) {
    // What to do, and what is not saved, on a line of its own above the buttons.
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("pdfStatus"));
    m_status->setWordWrap(true);
    m_status->setContentsMargins(6, 4, 6, 0);
    layout->addWidget(m_status);
    auto *row = new WrappingRow(this);
    row->row()->setContentsMargins(6, 4, 6, 6);
    QHBoxLayout *bottom = row->first();
    auto *sealLabel = new QLabel(QStringLiteral("印影(&I):"), this);
    m_sealChoice = new QComboBox(this);
    m_sealChoice->setObjectName(QStringLiteral("sealChoice"));
    m_sealChoice->setToolTip(QStringLiteral("次に押す印影: メイン画面の印影か、印影帳の印影（今日の日付で）"));
    m_sealChoice->addItem(QStringLiteral("メイン画面の印影"));
    m_sealChoice->setEnabled(false);
    sealLabel->setBuddy(m_sealChoice);
    bottom->addWidget(sealLabel);
    bottom->addWidget(m_sealChoice);
    auto *authorLabel = new QLabel(QStringLiteral("押した人(&N):"), this);
    m_authorEdit = new QLineEdit(m_sources.front().seal.author, this);
    m_authorEdit->setObjectName(QStringLiteral("authorEdit"));
    m_authorEdit->setToolTip(QStringLiteral("PDF のコメントの一覧に、押した人として表示されます"));
    m_authorEdit->setMaximumWidth(160);
    authorLabel->setBuddy(m_authorEdit);
    bottom->addWidget(authorLabel);
    bottom->addWidget(m_authorEdit);
    bottom->addStretch(1);
    bottom = row->second(); // under the seal and the author where the window is narrow, to the right
    bottom->addStretch(1);
    m_flatten = new QCheckBox(QStringLiteral("押印を本文に埋め込む"), this);
    m_flatten->setObjectName(QStringLiteral("flattenBox"));
    m_flatten->setToolTip(QStringLiteral("注釈を表示しないソフトでも見えるよう、印影をページの内容として書き込みます"));
    bottom->addWidget(m_flatten);
    m_sign = new QCheckBox(QStringLiteral("署名付きで押印"), this);
    m_sign->setObjectName(QStringLiteral("signBox"));
    m_sign->setToolTip(QStringLiteral("最初に置いた新しい印影を、鍵（PKCS#12 のファイルか IC カードなどのトークン）による電子署名にします。"
                                      "誰が押したか、後から変えられていないかを確かめられます"));
    bottom->addWidget(m_sign);
    connect(m_sign, &QCheckBox::toggled, m_flatten, [this](bool sign) {
        m_flatten->setEnabled(!sign); // a signature is an annotation of its own
        if (sign)
            m_flatten->setChecked(false);
    });
    auto *saveButton = new QPushButton(this);
    saveButton->setObjectName(QStringLiteral("pdfSaveButton"));
    auto *closeButton = new QPushButton(QStringLiteral("閉じる"), this);
    closeButton->setObjectName(QStringLiteral("pdfCloseButton"));
    bottom->addWidget(saveButton);
    bottom->addWidget(closeButton);
    layout->addWidget(row);
    saveButton->setText(m_saveAction->text());
    saveButton->setAutoDefault(false);
    closeButton->setAutoDefault(false);
    connect(m_saveAction, &QAction::enabledChanged, saveButton, &QWidget::setEnabled);
    connect(saveButton, &QPushButton::clicked, m_saveAction, &QAction::trigger);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
}

void PdfStampWindow::connectControls(const ToolBarActions &actions) {
    connect(m_renderer, &PdfRenderer::rendered, this, [this](int page, double dpi, const QImage &image) {
        m_view->setPageImage(page, dpi / 25.4 / devicePixelRatioF(), image);
    });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        requestVisiblePages();
        const QSignalBlocker quiet(m_pageBox);
        m_pageBox->setValue(currentPage() + 1);
    });
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int page) {
        showPage(page - 1);
        updateControls();
    });
    connect(actions.previous, &QAction::triggered, this, [this] { showPage(currentPage() - 1); });
    connect(actions.next, &QAction::triggered, this, [this] { showPage(currentPage() + 1); });
    connect(actions.zoomIn, &QAction::triggered, this, [this] { zoomBy(1.25); });
    connect(actions.zoomOut, &QAction::triggered, this, [this] { zoomBy(0.8); });
    connect(actions.fit, &QAction::triggered, this, &PdfStampWindow::fitWidth);
    connect(m_deleteAction, &QAction::triggered, this, [this] {
        if (m_view->selected() >= 0)
            deletePlacement(m_view->selected());
    });
    connect(m_saveAction, &QAction::triggered, this, &PdfStampWindow::save);
    connect(m_stampList, &QTreeWidget::currentItemChanged, this, &PdfStampWindow::listSelected);
    connect(m_signatures, &SignatureList::placeChosen, this, &PdfStampWindow::showPlace);
    connect(m_signatures, &SignatureList::signedVersionRequested, this, &PdfStampWindow::showSignedVersion);
    connect(m_signatures, &SignatureList::trustRequested, this, &PdfStampWindow::showTrustedCertificates);
    connect(m_view, &PdfPageView::selectionChanged, this, [this] {
        updateList();
        updateControls();
    });
    connect(m_authorEdit, &QLineEdit::textEdited, this, &PdfStampWindow::updateList);
    connect(m_sealChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index <= 0) {
            placeNext(m_mainSeal);
            return;
        }
        // The book's seal as the command line makes it: today's date, its texts, its signature.
        const seal::BookSeal &entry = m_book.at(size_t(index - 1));
        cli::SealRequest request;
        request.date = m_today;
        try {
            cli::applyBookSeal(request, m_book, entry.name);
            seal::SealDocument document(seal::SealDocument::History::None);
            cli::makeSeal(request, document);
            exporting::OutputSize size = m_mainSeal.size;
            size.diameterMm = entry.diameterMm;
            placeNext({document.steps(), size,
                       pdfstamp::stampContents(request.upper, cli::stampedDateText(request), request.lower), m_mainSeal.author});
        } catch (const cli::Problem &problem) {
            platform::showErrorBox(QStringLiteral("印影帳の '%1' は押せません: %2").arg(entry.name, problem.why));
        }
    });
    connect(m_lastPlaceAction, &QAction::triggered, this, [this] {
        const int page = currentPage();
        auto centre = lastPlaceFor(page);
        if (!centre)
            return;
        // Into the box there, as a click would put it: the form may be drawn a little apart.
        const double side = m_sources.at(size_t(m_current)).seal.size.diameterMm;
        if (const auto box = m_view->snapBoxAt(page, *centre, side)) {
            const QSizeF paper = m_pageSizes.at(size_t(page));
            centre = QPointF(std::clamp(box->center().x(), side / 2, std::max(side / 2, paper.width() - side / 2)),
                             std::clamp(box->center().y(), side / 2, std::max(side / 2, paper.height() - side / 2)));
        }
        this->place({page, *centre, m_current});
    });
    connect(m_view, &PdfPageView::placeRequested, this, &PdfStampWindow::place);
    connect(m_view, &PdfPageView::moveRequested, this, &PdfStampWindow::movePlacement);
    connect(m_view, &PdfPageView::deleteRequested, this, &PdfStampWindow::deletePlacement);
    connect(m_view, &PdfPageView::zoomRequested, this, &PdfStampWindow::zoomAt);
    connect(&m_undo, &QUndoStack::cleanChanged, this, [this] { updateControls(); });
}

// The undo stack says it is clean once more as it is destroyed, after
// members it would update are gone: it is heard no longer.
PdfStampWindow::~PdfStampWindow() {
    QObject::disconnect(&m_undo, nullptr, this, nullptr);
    // The renderer lets go of a signed revision's copy before its folder goes.
    delete std::exchange(m_renderer, nullptr);
}

void PdfStampWindow::place(const pdfstamp::Placement &p) {
    if (m_readOnly)
        return;
    // A seal with nothing on it is never placed without a word.
    if (isBlank(m_sources.at(size_t(p.seal)).seal.steps) &&
        !platform::askYesNo(QStringLiteral("印影に日付も文字もありません。このまま押しますか？")))
        return;
    if (!boxAllows(p))
        return;
    auto after = m_placements;
    after.push_back(p);
    edit(QStringLiteral("押印"), after, int(after.size()) - 1);
}

bool PdfStampWindow::boxAllows(const pdfstamp::Placement &p) {
    const double side = m_sources.at(size_t(p.seal)).seal.size.diameterMm;
    const auto box = m_view->snapBoxAt(p.page, p.centreMm, side);
    if (!box)
        return true;
    if ((box->width() < side || box->height() < side) &&
        !platform::askYesNo(QStringLiteral("印影（%1 mm）は欄（%2 × %3 mm）より大きくなります。このまま押しますか？")
                                .arg(millimetres(side), millimetres(box->width()), millimetres(box->height()))))
        return false;
    // A box holds the seals whose centres are in it: an approver's, or one placed here.
    QStringList there;
    for (const pdfstamp::Placement &placed : m_placements)
        if (placed.page == p.page && box->contains(placed.centreMm))
            there << whoseSeal(m_sources.at(size_t(placed.seal)));
    return there.isEmpty() ||
           platform::askYesNo(QStringLiteral("この欄にはすでに %1があります。重ねて押しますか？").arg(there.join(QStringLiteral("と"))));
}

QString PdfStampWindow::whoseSeal(const Source &source) const {
    if (source.kind == Source::Kind::New)
        return author().isEmpty() ? QStringLiteral("まだ保存していない印影") : QStringLiteral("%1 の印影（未保存）").arg(author());
    QString who = source.stamp.author;
    if (who.isEmpty())
        if (const pdfstamp::SignatureCheck *check = signatureOf(source.stamp))
            who = check->signer;
    const QString seal = who.isEmpty() ? QStringLiteral("押した人の分からない印影") : QStringLiteral("%1 の印影").arg(who);
    const QString made = shownTime(source.stamp.created.isValid() ? source.stamp.created : source.stamp.date);
    return made.isEmpty() ? seal : QStringLiteral("%1（%2）").arg(seal, made);
}

const pdfstamp::SignatureCheck *PdfStampWindow::signatureOf(const pdfstamp::ExistingStamp &stamp) const {
    if (stamp.signatureField.isEmpty())
        return nullptr;
    for (const pdfstamp::SignatureCheck &check : m_signatures->checks())
        if (check.field == stamp.signatureField)
            return &check;
    return nullptr;
}

const pdfstamp::SignatureCheck *PdfStampWindow::signatureCovering(const pdfstamp::ExistingStamp &stamp) const {
    if (stamp.storedAt < 0)
        return nullptr;
    for (const pdfstamp::SignatureCheck &check : m_signatures->checks())
        if (check.signedLength > stamp.storedAt && check.field != stamp.signatureField)
            return &check;
    return nullptr;
}

QString PdfStampWindow::whyLocked(const Source &source, const QString &change) const {
    const auto signer = [](const pdfstamp::SignatureCheck &check) { return check.signer.isEmpty() ? check.field : check.signer; };
    if (!source.stamp.signatureField.isEmpty()) {
        const pdfstamp::SignatureCheck *check = signatureOf(source.stamp);
        return QStringLiteral("%1は署名「%2」の印影です。署名そのものなので、動かすことも削除することもできません")
            .arg(whoseSeal(source), check ? signer(*check) : source.stamp.signatureField);
    }
    if (source.kind == Source::Kind::Theirs)
        return QStringLiteral("%1はほかのソフトで押されたものです。動かすことも削除することもできません").arg(whoseSeal(source));
    if (const pdfstamp::SignatureCheck *check = signatureCovering(source.stamp))
        return QStringLiteral("%1は、後の署名「%2」が署名した内容に入っています。%3とその署名が壊れるため、%3ことはできません")
            .arg(whoseSeal(source), signer(*check), change);
    return {};
}

QString PdfStampWindow::selectedStampText() const {
    const int selected = m_view->selected();
    if (selected < 0 || size_t(selected) >= m_placements.size())
        return {};
    const Source &source = m_sources.at(size_t(m_placements[size_t(selected)].seal));
    if (source.kind == Source::Kind::New)
        return {};
    if (const QString locked = whyLocked(source, QStringLiteral("動かす")); !locked.isEmpty())
        return locked;
    return QStringLiteral("%1です。押してあった印影なので、動かす前・削除する前に確かめます").arg(whoseSeal(source));
}

void PdfStampWindow::movePlacement(int index, const pdfstamp::Placement &to) {
    Source &source = m_sources.at(size_t(m_placements.at(size_t(index)).seal));
    if (source.kind == Source::Kind::Theirs)
        return; // stays as it is
    if (source.kind == Source::Kind::Ours) {
        // A later signature may cover it: known only once the signatures are checked.
        if (!waitForSignatures())
            return;
        // An approver's seal moves only when the user says so, once.
        if (const QString locked = whyLocked(source, QStringLiteral("動かす")); !locked.isEmpty())
            return platform::showMessageBox(locked);
        if (!source.unlocked && !platform::askYesNo(QStringLiteral("%1を動かしますか？").arg(whoseSeal(source))))
            return;
        source.unlocked = true;
    }
    auto after = m_placements;
    after.at(size_t(index)) = to;
    edit(QStringLiteral("押印の移動"), after, index);
}

void PdfStampWindow::deletePlacement(int index) {
    const Source &source = m_sources.at(size_t(m_placements.at(size_t(index)).seal));
    if (source.kind == Source::Kind::Theirs)
        return; // another program's stamp, or a signature's seal, stays as it is
    if (source.kind == Source::Kind::Ours) {
        if (!waitForSignatures())
            return;
        if (const QString locked = whyLocked(source, QStringLiteral("削除する")); !locked.isEmpty())
            return platform::showMessageBox(locked);
        if (!platform::askYesNo(QStringLiteral("%1を削除しますか？").arg(whoseSeal(source))))
            return;
    }
    auto after = m_placements;
    after.erase(after.begin() + index);
    edit(QStringLiteral("押印の削除"), after, -1);
}

std::unique_ptr<pdfstamp::PdfDocument> PdfStampWindow::read(const QString &path) const {
    return m_dialogs.openPdf ? m_dialogs.openPdf(path, m_password) : pdfstamp::functions().open(path, m_password);
}

bool PdfStampWindow::loadPages() {
    QStringList drawnByTheView; // SEALDAY's own stamps, which can move
    for (const Source &source : m_sources)
        if (source.kind == Source::Kind::Ours)
            drawnByTheView << source.stamp.id;
    if (const auto problem = m_renderer->load(m_path, m_password, m_rotations, drawnByTheView)) {
        platform::showErrorBox(QStringLiteral("PDF %1 を表示できません\n%2").arg(shownName(m_path), *problem));
        return false;
    }
    m_view->forgetPageImages();
    requestVisiblePages();
    return true;
}

int PdfStampWindow::currentPage() const {
    const int middle = m_scroll->verticalScrollBar()->value() + m_scroll->viewport()->height() / 3;
    return m_view->pageCount() ? m_view->pageAt(middle) : 0;
}

void PdfStampWindow::showPage(int page) {
    if (page < 0 || page >= m_view->pageCount())
        return;
    m_scroll->verticalScrollBar()->setValue(m_view->pageRect(page).top() - PdfPageView::kGap);
    requestVisiblePages();
}

// Ctrl+wheel: the point of the page under the pointer stays under it.
void PdfStampWindow::zoomAt(double factor, QPoint around) {
    const int page = m_view->pageAt(around.y());
    const QRect before = m_view->pageRect(page);
    if (page < 0 || before.isEmpty())
        return zoomBy(factor);
    const QPointF onPage = QPointF(around - before.topLeft()) / m_view->zoom(); // mm
    const QPoint inViewport = m_view->mapTo(m_scroll->viewport(), around); // the view may sit centred
    m_view->setZoom(m_view->zoom() * factor);
    const QPoint after = m_view->pageRect(page).topLeft() + (onPage * m_view->zoom()).toPoint();
    m_scroll->horizontalScrollBar()->setValue(after.x() - inViewport.x());
    m_scroll->verticalScrollBar()->setValue(after.y() - inViewport.y());
    requestVisiblePages();
}

void PdfStampWindow::zoomBy(double factor) {
    const int page = currentPage();
    const QRect before = m_view->pageRect(page);
    const double into = before.height() ? double(m_scroll->verticalScrollBar()->value() - before.top()) / before.height() : 0;
    m_view->setZoom(m_view->zoom() * factor);
    const QRect after = m_view->pageRect(page);
    m_scroll->verticalScrollBar()->setValue(after.top() + int(into * after.height()));
    requestVisiblePages();
}

void PdfStampWindow::fitWidth() {
    double widest = 0;
    for (int page = 0; page < m_view->pageCount(); ++page)
        widest = std::max(widest, m_view->pageRect(page).width() / m_view->zoom());
    const int room = m_scroll->viewport()->width() - 2 * PdfPageView::kGap - m_scroll->verticalScrollBar()->sizeHint().width();
    if (widest > 0 && room > 0)
        zoomBy(room / widest / m_view->zoom());
}

void PdfStampWindow::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) // restored by the window system, where it was
        return;
    const bool opening = !m_fitted;
    if (!m_fitted) {
        m_fitted = true;
        // Wide enough for the lists' columns beside a page, where the screen has the room.
        const int lists = std::max(wantedWidth(m_stampList), m_signatures->isHidden() ? 0 : wantedWidth(m_signatures->tree()));
        const int wanted = std::max(lists + kPageRoom, lists * 5 / 3);
        if (width() < wanted)
            resize(std::min(wanted, screen()->availableGeometry().width() * 9 / 10), height());
        keepOnScreen(true);
        fitLists();
        layout()->activate(); // the viewport's width is known from here
        fitWidth();
    } else {
        keepOnScreen(false);
    }
    // Again once the window system has framed the window: its frame is known then.
    QTimer::singleShot(0, this, [this, opening] { keepOnScreen(opening); });
}

void PdfStampWindow::keepOnScreen(bool opening) {
    const QScreen *on = screen();
    if (!on || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    const QRect area = on->availableGeometry();
    const QSize frame = frameGeometry().size() - size();
    const QSize room = (area.size() - frame).expandedTo(minimumSize());
    if (width() > room.width() || height() > room.height())
        resize(size().boundedTo(room));
    const QSize outer = size() + frame;
    QPoint at = pos();
    if (opening) {
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
    } else {
        QList<QRect> available;
        for (const QScreen *screen : QGuiApplication::screens())
            available.append(screen->availableGeometry());
        at = reachablePosition(at, outer, available);
    }
    if (at != pos())
        move(at);
}

void PdfStampWindow::fitLists() {
    auto *split = findChild<QSplitter *>(QStringLiteral("pdfSplitter"));
    if (!split || m_listsSized)
        return;
    // The lists as wide as their columns want, the pages the rest, and never less than a page's room.
    const int wanted = std::max(wantedWidth(m_stampList), m_signatures->isHidden() ? 0 : wantedWidth(m_signatures->tree()));
    const int room = split->width() - split->handleWidth();
    const int list = std::clamp(wanted, 0, std::max(room / 3, room - std::max(kPageRoom, room * 2 / 5)));
    const QSignalBlocker quiet(split);
    split->setSizes({room - list, list});
}

void PdfStampWindow::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    if (m_fitted)
        fitLists();
    requestVisiblePages();
}

void PdfStampWindow::requestVisiblePages() {
    if (!m_renderer || !m_view->pageCount())
        return;
    const int top = m_scroll->verticalScrollBar()->value();
    const int height = m_scroll->viewport()->height();
    // What shows, and half a screen more each way, rendered for this zoom.
    const QRect area(0, top - height / 2, m_view->width(), 2 * height);
    std::map<int, double> wanted;
    const double dpi = m_view->zoom() * 25.4 * devicePixelRatioF();
    for (int page : m_view->pagesIn(area))
        if (std::abs(m_view->pageImageZoom(page) - m_view->zoom()) > 1e-6)
            wanted[page] = dpi;
    m_renderer->want(wanted);
}

void PdfStampWindow::setPlacements(std::vector<pdfstamp::Placement> placements, int selected) {
    m_placements = std::move(placements);
    m_view->setPlacements(m_placements);
    m_view->setSelected(selected);
    updateList();
    updateControls();
}

void PdfStampWindow::edit(const QString &what, std::vector<pdfstamp::Placement> after, int selected) {
    m_undo.push(new PlacementEdit(this, what, std::move(after), selected));
}

void PdfStampWindow::updateControls() {
    const int pages = m_view->pageCount();
    {
        const QSignalBlocker quiet(m_pageBox);
        m_pageBox->setRange(1, std::max(1, pages));
        m_pageBox->setValue(currentPage() + 1);
    }
    m_pageCount->setText(QStringLiteral(" / %1 ").arg(pages));
    if (m_readOnly)
        return;
    m_lastPlaceAction->setEnabled(lastPlaceFor(currentPage()).has_value());
    const Changes pending = changes();
    m_saveAction->setEnabled(!pending.empty());
    const int selected = m_view->selected();
    m_deleteAction->setEnabled(selected >= 0 && size_t(selected) < m_placements.size() &&
                               m_sources.at(size_t(m_placements[size_t(selected)].seal)).kind != Source::Kind::Theirs);
    if (const QString stamp = selectedStampText(); !stamp.isEmpty())
        m_status->setText(stamp);
    else if (pending.empty() && m_undo.isClean())
        m_status->setText(QStringLiteral("ページをクリックすると印影を置きます（直径 %1 mm。欄や枠の中では真ん中に、Shift を押すと指した所に）。"
                                         "印影はドラッグで移動、Delete で削除できます")
                              .arg(QLocale::c().toString(m_sources.at(size_t(m_current)).seal.size.diameterMm, 'g', 4)));
    else if (!m_undo.isClean())
        m_status->setText(pending.edits.empty()
                              ? QStringLiteral("押印 %1 個（未保存）").arg(pending.placements.size())
                              : QStringLiteral("押印 %1 個、押してあった印影の変更 %2 件（未保存）")
                                    .arg(pending.placements.size())
                                    .arg(pending.edits.size()));
}

bool PdfStampWindow::save() {
    const Changes pending = changes();
    if (m_readOnly || pending.empty())
        return false;
    const auto chosen = m_dialogs.askSavePath(this, pdfstamp::stampedCopyPath(m_path));
    if (!chosen)
        return false;
    const auto target = platform::fileIdentity(*chosen);
    const bool original = target && target == platform::fileIdentity(m_path);
    const bool flatten = m_flatten->isChecked();
    if (original && m_repaired) {
        platform::showErrorBox(QStringLiteral("PDF %1 は壊れているため、元のファイルには押印を書き加えられません。"
                                              "修復した写しを別の名前で保存してください")
                                   .arg(shownName(m_path)));
        return false;
    }
    // What follows asks knowing the signatures as checked.
    if (!waitForSignatures())
        return false;
    // One signed seal and nothing else is what a certification for forms and signing allows.
    const bool onlyASignature = m_sign->isChecked() && !flatten && pending.placements.size() == 1 && pending.edits.empty();
    if (m_certification == pdfstamp::PdfDocument::Certification::FormsOnly && !onlyASignature &&
        !platform::askYesNo(QStringLiteral("PDF %1 には証明署名があり、押印すると証明が無効になります。\n押印しますか？")
                                .arg(shownName(m_path))))
        return false;
    if (flatten && m_signed &&
        !platform::askYesNo(QStringLiteral("PDF %1 には署名があり、ページに描き込むと署名が無効になります。\n押印しますか？")
                                .arg(shownName(m_path))))
        return false;
    // A seal does not mend a signature that no longer holds: the user stamps knowing it.
    QStringList broken;
    for (const pdfstamp::SignatureCheck &check : m_signatures->checks())
        if (check.verdict() == pdfstamp::SignatureCheck::Verdict::Broken)
            broken << QStringLiteral("「%1」").arg(check.signer.isEmpty() ? check.field : check.signer);
    if (!broken.isEmpty() &&
        !platform::askYesNo(QStringLiteral("署名%1はすでに壊れています。押印しても直りません。続けますか？").arg(broken.join(QString()))))
        return false;
    if (original) {
        if (!platform::askYesNo(QStringLiteral("元の PDF %1 に押印を書き加えます。よろしいですか？").arg(shownName(m_path))))
            return false;
    } else if (target && !platform::askYesNo(QStringLiteral("%1 は既に存在します。\n置き換えますか？").arg(shownName(*chosen)))) {
        return false;
    }
    const auto signedPending = m_sign->isChecked() ? withSignature(pending) : std::optional(pending);
    if (!signedPending)
        return false;
    QString note;
    try {
        auto document = read(m_path);
        if (document->contentHash() != m_contentHash) {
            offerReload();
            return false;
        }
        note = pdfstamp::functions().saveStamped(*document, signedPending->placements, signedPending->seals,
                                                 flatten ? pdfstamp::StampMode::Flatten : pdfstamp::StampMode::Annotation, *chosen,
                                                 signedPending->edits);
    } catch (const pdfstamp::PdfProblem &problem) {
        if (problem.kind == pdfstamp::PdfProblem::Kind::Changed)
            offerReload();
        else
            platform::showErrorBox(problem.message());
        return false;
    }
    // Written: whatever follows, the save is done and said so.
    for (const pdfstamp::Placement &p : pending.placements) // the last on each page of this form
        m_lastPlaces = withPlace(std::move(m_lastPlaces), formPageKey(m_formKey, p.page), p.centreMm);
    showSaved(*chosen);
    if (!note.isEmpty()) // what the user should know although it worked
        platform::showMessageBox(note);
    return true;
}

void PdfStampWindow::showSaved(const QString &path) {
    // The seals are the file's own now: listed as its stamps, no longer placed.
    QString problem;
    try {
        const auto saved = read(path);
        m_path = path;
        setWindowTitle(QStringLiteral("PDFに押印 - %1").arg(shownName(path)));
        m_placements.erase(std::remove_if(m_placements.begin(), m_placements.end(),
                                          [this](const pdfstamp::Placement &p) {
                                              return m_sources.at(size_t(p.seal)).kind == Source::Kind::New;
                                          }),
                           m_placements.end());
        takeDocument(*saved);
    } catch (const pdfstamp::PdfProblem &e) {
        problem = e.message();
    }
    m_undo.clear();
    if (problem.isEmpty() && loadPages()) {
        updateControls();
        m_status->setText(QStringLiteral("保存しました: %1").arg(QDir::toNativeSeparators(path)));
        return;
    }
    // Nothing to place on: what is shown is no longer the file, and the file is saved.
    if (!problem.isEmpty())
        platform::showMessageBox(QStringLiteral("%1 に保存しました。\n保存した PDF を読み直せないため、この画面を閉じます\n%2")
                                     .arg(QDir::toNativeSeparators(path), problem));
    QDialog::accept();
}

std::optional<PdfStampWindow::Changes> PdfStampWindow::withSignature(Changes pending) {
    if (pending.placements.empty()) {
        platform::showErrorBox(QStringLiteral("署名する新しい印影がありません。ページに印影を置いてください"));
        return std::nullopt;
    }
    const auto signing = askSigning();
    if (!signing)
        return std::nullopt;
    pending.seals.at(size_t(pending.placements.front().seal)).signing = *signing;
    return pending;
}

std::optional<pdfstamp::SealSigning> PdfStampWindow::askSigning() {
    const auto choice = m_dialogs.askSigningKey(this, m_signingChoice);
    if (!choice)
        return std::nullopt;
    m_signingChoice = *choice;
    pdfstamp::SealSigning signing;
    signing.timeStampUrl = choice->timeStampUrl;
    signing.timeStampOptional = choice->timeStampOptional;
    // The authority trusted as the window trusts signatures: the system's and the added certificates.
    signing.timeStampTrustedPem = cli::trustedPem(trustedCertificates());
    QString prompt;
    if (choice->source == SigningChoice::Source::Store) {
        signing.storeCertificate = choice->storeCertificate; // the store asks for a card's PIN itself
    } else if (choice->source == SigningChoice::Source::Token) {
        signing.tokenModule = choice->tokenModule;
        signing.tokenLabel = choice->tokenLabel;
        signing.tokenCertificate = choice->tokenCertificate;
        prompt = QStringLiteral("トークン %1 の PIN:").arg(choice->tokenLabel.isEmpty() ? shownName(choice->tokenModule)
                                                                                    : choice->tokenLabel);
    } else {
        signing.keyFile = QDir::toNativeSeparators(choice->keyFile);
        try {
            signing.pkcs12 = pdfstamp::readKeyFile(choice->keyFile, signing.keyFile);
        } catch (const pdfstamp::PdfProblem &problem) {
            platform::showErrorBox(problem.message());
            return std::nullopt;
        }
        prompt = QStringLiteral("鍵 %1 のパスワード:").arg(shownName(choice->keyFile));
    }
    for (;;) {
        if (!signing.storeCertificate) {
            const auto password = m_dialogs.askPassword(this, prompt);
            if (!password)
                return std::nullopt;
            signing.password = *password;
        }
        try {
            const QString subject = pdfstamp::functions().openSigner(signing);
            // Who signs, seen before the signature is made.
            // Enter signs: after typing the password, signing is what the user is doing.
            if (!platform::askYesNo(QStringLiteral("%1 として署名します。よろしいですか？").arg(subject),
                                    platform::DefaultAnswer::Yes))
                return std::nullopt;
            return signing;
        } catch (const pdfstamp::PdfProblem &problem) {
            platform::showErrorBox(problem.message());
            // A mistyped password or PIN may be typed again.
            if (signing.storeCertificate || problem.keyFault != pdfstamp::PdfProblem::KeyFault::WrongPassword)
                return std::nullopt;
        }
    }
}

// Esc, 閉じる and the title bar's close all come here.
void PdfStampWindow::reject() {
    if (!m_undo.isClean() && !changes().empty() &&
        !platform::askYesNo(QStringLiteral("保存していない押印があります。保存せずに閉じますか？")))
        return;
    QDialog::reject();
}
