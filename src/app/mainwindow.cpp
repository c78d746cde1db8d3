#include "mainwindow.h"

#include "aboutdialog.h"
#include "dateline.h"
#include "exportactions.h"
#include "fixedsize.h"
#include "hintrouter.h"
#include "placement.h"
#include "sealview.h"
#include "statusline.h"

#include "pdf/module.h"
#include "platform/boxes.h"
#include "platform/paths.h"
#include "platform/settingsstore.h"
#include "seal/sealbook.h"
#include "datetext/datetext.h"
#include "seal/geometry.h"

#include <QAction>
#include <QDir>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QWindow>

namespace {

// The window's place before the start sequence moves it.
constexpr QPoint kLayoutPos(385, 199);

// Far off every screen, yet far from overflowing any geometry sum.
int clampPosition(int v) { return std::clamp(v, -1000000, 1000000); }

// Nothing stamped on the seal and nothing drawn: the template as it starts.
bool untouched(const seal::SealSteps &steps) {
    return std::none_of(steps.begin(), steps.end(), [](const seal::SealStep &step) {
        const auto *stamp = std::get_if<seal::StampRecord>(&step);
        return !stamp || stamp->result == seal::StampResult::Drawn;
    });
}

} // namespace

MainWindow::MainWindow(MainWindowEnvironment env, QWidget *parent)
    : QMainWindow(parent), m_env(std::move(env)),
      m_settings(m_env.makeSettings, platform::folderPart(m_env.executablePath)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(kCaption);
    m_ui.setupUi(this, m_document);
    move(kLayoutPos);
    const QSize layoutClient = MainWindowUi::kLayoutClient + QSize(0, m_ui.menuBar->sizeHint().height());
    resize(layoutClient);
    m_sizeKeeper = new FixedSizeKeeper(this, QSize(kOuterWidth, kOuterHeight), layoutClient);
    m_dateLine = new DateLine(m_ui.dateEdit, m_ui.dateStyleBox, m_ui.zeroSuppressBox, m_env.today, this);
    m_outputSize = new OutputSizeSetting(this);
    m_export = new ExportActions(m_document, *m_outputSize, m_env.saveDialogs, this);
    m_hints = new HintRouter(this);
    m_hints->watchMenuBar(m_ui.menuBar);
    connectControls();
    runStartSequence();
}

MainWindow::~MainWindow() = default;

namespace {

// A text field takes Ctrl+Z and Ctrl+Y for its own undo even when it has
// nothing to undo: then the keys go on to the seal's 元に戻す/やり直し, so
// that Ctrl+N → Ctrl+Z brings the seal back wherever the caret is.
class FieldUndoPassesOn : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::ShortcutOverride)
            return false;
        auto *field = qobject_cast<QLineEdit *>(watched);
        auto *key = static_cast<QKeyEvent *>(event);
        if (!field)
            return false;
        const bool undo = key->matches(QKeySequence::Undo);
        const bool redo = key->matches(QKeySequence::Redo) ||
                          key->keyCombination() == QKeyCombination(Qt::CTRL | Qt::Key_Y);
        if ((undo && !field->isUndoAvailable()) || (redo && !field->isRedoAvailable())) {
            event->ignore(); // not the field's: the window's shortcut takes it
            return true;
        }
        return false;
    }
};

} // namespace

void MainWindow::connectControls() {
    auto *passOn = new FieldUndoPassesOn(this);
    for (QLineEdit *field : {m_ui.dateEdit, m_ui.upperTextEdit, m_ui.lowerTextEdit})
        field->installEventFilter(passOn);
    StatusPanels *bar = m_ui.statusBar;
    connect(m_hints, &HintRouter::hintChanged, bar, [bar](const QString &hint) { bar->setPanelText(0, hint); });
    connect(m_ui.sealView, &SealView::pointerMoved, bar,
            [bar](QPoint at) { bar->setPanelText(2, QStringLiteral("%1:%2").arg(at.x()).arg(at.y())); });
    // A stamp changes the pen too: the swatch follows it.
    connect(&m_document, &seal::SealDocument::changed, bar, [this] { showPen(); });
    showPen();

    connect(m_ui.stampDateButton, &QPushButton::clicked, this, &MainWindow::stampDate);
    connect(m_ui.stampUpperButton, &QPushButton::clicked, this, &MainWindow::stampUpperText);
    connect(m_ui.stampLowerButton, &QPushButton::clicked, this, &MainWindow::stampLowerText);
    connect(m_ui.saveButton, &QPushButton::clicked, m_export, &ExportActions::save);
    connect(m_ui.saveAction, &QAction::triggered, m_export, &ExportActions::save);
    // Enter in a field presses its stamp button.
    connect(m_ui.dateEdit, &QLineEdit::returnPressed, m_ui.stampDateButton, &QPushButton::click);
    connect(m_ui.upperTextEdit, &QLineEdit::returnPressed, m_ui.stampUpperButton, &QPushButton::click);
    connect(m_ui.lowerTextEdit, &QLineEdit::returnPressed, m_ui.stampLowerButton, &QPushButton::click);
    connect(m_ui.copyButton, &QToolButton::clicked, m_export, &ExportActions::copyPicture);
    connect(m_export, &ExportActions::saved, this, &QWidget::setWindowTitle);

    connect(m_ui.alwaysOnTopAction, &QAction::triggered, this, &MainWindow::keepAlwaysOnTop);
    connect(m_ui.saveAsAction, &QAction::triggered, m_export, &ExportActions::saveInAnyType);
    connect(m_ui.outputSizeAction, &QAction::triggered, m_outputSize, [this] { m_outputSize->choose(this); });
    connect(m_ui.exitAction, &QAction::triggered, this, &QWidget::close);
    connect(m_ui.newSealAction, &QAction::triggered, &m_document, &seal::SealDocument::newSeal);
    connect(m_ui.copyAction, &QAction::triggered, m_export, &ExportActions::copyPicture);
    connect(m_ui.transparentCopyAction, &QAction::triggered, m_export, &ExportActions::copyTransparent);
    connect(m_ui.aboutAction, &QAction::triggered, this, &MainWindow::showAbout);
    connect(m_ui.zoomInAction, &QAction::triggered, this, &MainWindow::zoomIn);
    connect(m_ui.zoomOutAction, &QAction::triggered, this, &MainWindow::zoomOut);
    connect(m_ui.actualPixelsAction, &QAction::triggered, this, &MainWindow::showActualPixels);
    connect(m_ui.realSizeAction, &QAction::triggered, this, &MainWindow::showRealSize);
    connect(m_ui.stampPdfAction, &QAction::triggered, this, &MainWindow::stampPdf);
    connect(m_ui.addToSealBookAction, &QAction::triggered, this, &MainWindow::addToSealBook);
}

void MainWindow::stampPdf() {
    m_document.finishStroke();
    // A system without the PDF part says so before any file is chosen.
    if (const auto missing = pdfstamp::unavailableReason()) {
        platform::showErrorBox(*missing);
        return;
    }
    // One document at a time: the open one comes to the front.
    if (m_pdfWindow) {
        m_pdfWindow->raise();
        m_pdfWindow->activateWindow();
        return;
    }
    const auto path = m_env.askPdfToStamp(this, m_export->dialogFolder());
    if (!path)
        return;
    PdfStampWindow *window = PdfStampWindow::open(*path, sealForPdf(), m_env.pdfDialogs, this);
    if (!window)
        return;
    // The seal may be changed here while the PDF is open: the next seal
    // placed is the new one, those placed keep what they were.
    window->setLastPlaces(m_pdfPlaces);
    window->setSigningChoice(m_signingChoice);
    try {
        window->setSealBook(seal::readSealBook(m_env.sealBookPath), m_env.today());
    } catch (const platform::PlatformError &e) {
        platform::showErrorBox(e.message()); // the PDF is stamped all the same, with this seal
    }
    m_pdfWindow = window;
    // A stroke's pieces change a few pixels each; the steps change with the whole picture.
    connect(&m_document, &seal::SealDocument::changed, window, [this, window](const QRect &area) {
        if (area == m_document.picture().rect())
            window->useSeal(sealForPdf());
    });
    // While the seal is not stamped, the PDF's seal says what the fields say.
    for (QLineEdit *field : {m_ui.dateEdit, m_ui.upperTextEdit, m_ui.lowerTextEdit})
        connect(field, &QLineEdit::textChanged, window, [this, window] {
            if (untouched(m_document.steps()))
                window->useSeal(sealForPdf());
        });
    connect(window, &QDialog::finished, this, [this, window] {
        if (!window->author().isEmpty())
            m_pdfAuthor = window->author() == platform::accountFullName() ? QString() : window->author();
        m_pdfPlaces = window->lastPlaces();
        m_signingChoice = window->signingChoice();
        window->deleteLater();
    });
    window->show();
}

void MainWindow::addToSealBook() {
    m_document.finishStroke();
    try {
        std::vector<seal::BookSeal> book = seal::readSealBook(m_env.sealBookPath);
        seal::BookSeal entry;
        entry.upper = m_ui.upperTextEdit->text();
        entry.lower = m_ui.lowerTextEdit->text();
        entry.dateStyle = std::max(0, m_dateLine->styleIndex());
        entry.zeroSuppress = m_dateLine->zeroSuppress() != 0;
        entry.diameterMm = m_outputSize->size().diameterMm;
        for (const seal::SealStep &step : m_document.steps())
            if (const auto *stroke = std::get_if<seal::StrokeRecord>(&step); stroke && !stroke->points.isEmpty())
                entry.strokes.push_back(*stroke);
        const auto name = m_env.askSealName(this, entry.lower.isEmpty() ? entry.upper : entry.lower);
        if (!name)
            return;
        entry.name = *name;
        auto same = std::find_if(book.begin(), book.end(), [&](const seal::BookSeal &s) { return s.name == entry.name; });
        if (same != book.end()) {
            if (!platform::askYesNo(QStringLiteral("印影帳には '%1' があります。\n置き換えますか？").arg(entry.name)))
                return;
            *same = entry;
        } else {
            book.push_back(entry);
        }
        seal::writeSealBook(m_env.sealBookPath, book);
    } catch (const platform::PlatformError &e) {
        platform::showErrorBox(e.message());
    }
}

SealForPdf MainWindow::sealForPdf() const {
    // A seal not yet stamped goes onto the PDF as the three stamp buttons
    // would stamp it now, with the fields' texts; the stamping is done on a
    // copy, so this window's seal, its undo history and its settings stay as
    // they are. A text the buttons would refuse or could not draw is left out
    // without a word (the buttons say why when pressed).
    seal::SealDocument stamped(seal::SealDocument::History::None);
    const bool fromFields = untouched(m_document.steps());
    if (fromFields) {
        const auto stampable = [](const QString &text) { return !text.isEmpty() && !seal::undrawableCharacter(text); };
        if (const QString date = m_ui.dateEdit->text(); stampable(date))
            stamped.stampDate(date);
        if (const QString upper = m_ui.upperTextEdit->text(); stampable(upper))
            stamped.stampText(seal::TextField::Upper, upper);
        if (const QString lower = m_ui.lowerTextEdit->text(); stampable(lower))
            stamped.stampText(seal::TextField::Lower, lower);
    }
    const seal::SealSteps &steps = fromFields ? stamped.steps() : m_document.steps();
    // What the seal says, from its last stamps of each kind.
    QString words[3];
    for (const seal::SealStep &step : steps)
        if (const auto *stamp = std::get_if<seal::StampRecord>(&step); stamp && stamp->result == seal::StampResult::Drawn)
            words[int(stamp->kind)] = stamp->text;
    using Kind = seal::StampRecord::Kind;
    return {steps, m_outputSize->size(),
            pdfstamp::stampContents(words[int(Kind::Upper)], words[int(Kind::Date)], words[int(Kind::Lower)]),
            m_pdfAuthor.isEmpty() ? platform::accountFullName() : m_pdfAuthor};
}

void MainWindow::showPen() { m_ui.statusBar->setSwatch(m_document.canvas().penColor(), m_document.canvas().brushColor()); }

// ---- Start and close ----

// Values are applied in the order they were read. A start that stopped at a
// value it could not read fills the fields it did not reach with the
// defaults: the layout's placeholders never reach the user or a seal.
void MainWindow::runStartSequence() {
    m_export->forgetFileNames();
    const SettingValues values = m_settings.read();
    const auto has = [&](Setting key) { return values.count(key) != 0; };
    const auto value = [&](Setting key) { return values.at(key); };
    if (has(Setting::Top))
        move(pos().x(), clampPosition(value(Setting::Top).toInt()));
    if (has(Setting::Left)) {
        move(clampPosition(value(Setting::Left).toInt()), pos().y());
        // A window whose title bar is off every screen could never be moved back.
        QList<QRect> available;
        for (const QScreen *screen : QGuiApplication::screens())
            available.append(screen->availableGeometry());
        move(reachablePosition(pos(), QSize(kOuterWidth, kOuterHeight), available));
        m_sizeKeeper->fix();
    }
    if (has(Setting::ZeroSuppress))
        m_dateLine->restoreZeroSuppress(value(Setting::ZeroSuppress).toInt());
    m_ui.upperTextEdit->setText(has(Setting::UpperText) ? value(Setting::UpperText).toString() : seal::kDefaultUpperText);
    m_ui.lowerTextEdit->setText(has(Setting::LowerText) ? value(Setting::LowerText).toString() : seal::kDefaultLowerText);
    if (has(Setting::IniDir))
        m_export->setRememberedFolder(value(Setting::IniDir).toString());
    if (has(Setting::LastDir))
        m_export->setLastSaveFolder(QDir::fromNativeSeparators(value(Setting::LastDir).toString()));
    if (has(Setting::PdfAuthor))
        m_pdfAuthor = value(Setting::PdfAuthor).toString();
    if (has(Setting::PdfPlaces))
        m_pdfPlaces = PdfStampWindow::lastPlacesFrom(value(Setting::PdfPlaces).toString());
    if (has(Setting::PdfSignKey))
        m_signingChoice = SigningChoice::fromKeyText(value(Setting::PdfSignKey).toString());
    if (has(Setting::PdfTimeStamp))
        m_signingChoice.timeStampUrl = value(Setting::PdfTimeStamp).toString();
    m_signingChoice.timeStampOptional = has(Setting::PdfTimeStampOptional) &&
                                        value(Setting::PdfTimeStampOptional).toString() == QLatin1String("1");
    const QString diameter = has(Setting::Diameter) ? value(Setting::Diameter).toString() : QString();
    const QString dpi = has(Setting::Dpi) ? value(Setting::Dpi).toString() : QString();
    if (!m_outputSize->restore(diameter, dpi))
        m_settings.keepCopyBeforeNextWrite();
    int style = datetext::TwoDigitYear;
    if (has(Setting::DateStyle))
        platform::parseInteger32(value(Setting::DateStyle).toString(), style);
    m_dateLine->restoreStyle(style);
}

SettingValues MainWindow::currentSettings() const {
    SettingValues values = {
        {Setting::Top, pos().y()},
        {Setting::Left, pos().x()},
        {Setting::IniDir, m_export->rememberedFolder()},
        {Setting::DateStyle, QString::number(m_dateLine->styleIndex())},
        {Setting::UpperText, m_ui.upperTextEdit->text()},
        {Setting::LowerText, m_ui.lowerTextEdit->text()},
        {Setting::ZeroSuppress, m_dateLine->zeroSuppress()},
    };
    if (const QString folder = m_export->lastSaveFolder(); !folder.isEmpty())
        values[Setting::LastDir] = QDir::toNativeSeparators(folder); // as the system writes paths
    // Only once chosen: a user who never opens the dialog keeps the file as it was.
    if (!m_pdfAuthor.isEmpty())
        values[Setting::PdfAuthor] = m_pdfAuthor;
    if (!m_pdfPlaces.empty())
        values[Setting::PdfPlaces] = PdfStampWindow::lastPlacesText(m_pdfPlaces);
    if (m_signingChoice != SigningChoice()) {
        values[Setting::PdfSignKey] = m_signingChoice.keyText();
        values[Setting::PdfTimeStamp] = m_signingChoice.timeStampUrl;
        values[Setting::PdfTimeStampOptional] = m_signingChoice.timeStampOptional ? QStringLiteral("1") : QStringLiteral("0");
    }
    if (const auto size = m_outputSize->kept()) {
        values[Setting::Diameter] = QLocale::c().toString(size->diameterMm, 'g', 6);
        values[Setting::Dpi] = QString::number(size->dpi);
    }
    return values;
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // Seals placed on a PDF and not saved are asked about first.
    if (m_pdfWindow && !m_pdfWindow->close()) {
        event->ignore();
        return;
    }
    m_export->finishPending(); // a file asked for is written before the window goes
    event->setAccepted(m_settings.writeOnClose(currentSettings()));
}

bool MainWindow::event(QEvent *event) {
    const bool handled = QMainWindow::event(event);
    if (m_sizeKeeper)
        m_sizeKeeper->windowEvent(event);
    if (event->type() == QEvent::WindowStateChange && m_ui.statusBar)
        m_ui.statusBar->update(); // the swatch shows the pen as it is now
    return handled;
}

// ---- Stamps ----

// A character no installed font has is refused before anything is drawn:
// a stamp never shows a box for a letter.
bool MainWindow::drawable(const QString &text) {
    const auto missing = seal::undrawableCharacter(text);
    if (missing)
        platform::showMessageBox(seal::undrawableMessage(*missing));
    return !missing;
}

void MainWindow::stampDate() {
    if (drawable(m_ui.dateEdit->text()))
        m_document.stampDate(m_ui.dateEdit->text());
}

void MainWindow::stampUpperText() { stampText(seal::TextField::Upper, m_ui.upperTextEdit->text()); }

void MainWindow::stampLowerText() { stampText(seal::TextField::Lower, m_ui.lowerTextEdit->text()); }

void MainWindow::stampText(seal::TextField field, const QString &text) {
    if (!drawable(text))
        return;
    if (m_document.stampText(field, text).result == seal::StampResult::Refused)
        platform::showMessageBox(seal::kRefusedText);
}

// ---- Window commands ----

void MainWindow::keepAlwaysOnTop() {
    // Set the hint on the native window itself: changing the widget's flags
    // would re-create the window and lose its place.
    overrideWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    if (QWindow *window = windowHandle())
        window->setFlags(windowFlags());
    show();
}

// ---- Zoom ----

namespace {
constexpr double kZoomSteps[] = {0.5, 0.75, 1, 1.5, 2, 3, 4, 6, 8};
}

void MainWindow::zoomIn() {
    const double now = m_ui.sealView->zoom();
    for (double step : kZoomSteps) {
        if (step > now + 1e-9) {
            setZoom(step);
            return;
        }
    }
}

void MainWindow::zoomOut() {
    const double now = m_ui.sealView->zoom();
    for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it) {
        if (*it < now - 1e-9) {
            setZoom(*it);
            return;
        }
    }
}

void MainWindow::showActualPixels() { setZoom(1); }

// The window grows with the seal, so that every control stays in view; the
// scroll area scrolls only beyond the screen.
void MainWindow::setZoom(double zoom) {
    // The room the seal has at the fixed size, taken while the window has it.
    if (m_sizeKeeper->growth().isNull())
        m_fixedViewport = m_ui.scrollArea->viewport()->size();
    m_ui.setZoom(zoom);
    m_sizeKeeper->setGrowth((m_ui.scrollContent->size() - m_fixedViewport).expandedTo(QSize(0, 0)));
}

// The ring as wide on this screen as the output diameter on paper, from the
// screen's physical size.
void MainWindow::showRealSize() {
    const QScreen *s = screen();
    if (!s || s->physicalDotsPerInchX() <= 0)
        return;
    const double ringPixels = m_outputSize->size().diameterMm / 25.4 * s->physicalDotsPerInchX();
    setZoom(std::clamp(ringPixels / (2 * seal::kRingOuterRadius), 0.1, std::end(kZoomSteps)[-1]));
}

// The about box is made when first asked for: laying out its labels loads
// fonts the main window never uses, a fifth of the start-up otherwise.
void MainWindow::showAbout() {
    if (!m_aboutDialog)
        m_aboutDialog = new AboutDialog(this);
    m_aboutDialog->exec();
}
