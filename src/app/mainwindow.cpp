#include "mainwindow.h"

#include "aboutdialog.h"
#include "appicon.h"
#include "hintrouter.h"
#include "outputsizedialog.h"
#include "placement.h"
#include "savedialog.h"
#include "sealview.h"
#include "statusline.h"

#include "datetext/datetext.h"
#include "export/clipboard.h"
#include "export/formats.h"
#include "export/savefile.h"
#include "platform/boxes.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/settingsstore.h"
#include "seal/fonts.h"
#include "seal/sealdocument.h"
#include "seal/sealpicture.h"
#include "seal/stamps.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QWindow>

#include <limits>

namespace {

const QString kRegistryKey = QStringLiteral("SEALDAY");
const QString kRefused = QStringLiteral("入力ミスですよ");
const QString kOutput = QStringLiteral("Output");

// The window's layout before the start sequence sizes it.
constexpr QPoint kLayoutPos(385, 199);
constexpr QSize kLayoutClient(454, 363);

QFont windowFont() {
    QFont f(seal::resolveFace(QStringLiteral("ＭＳ Ｐ明朝")));
    f.setPixelSize(12);
    return f;
}

template <typename W> W *place(W *w, const QString &name, int x, int y, int width, int height) {
    w->setObjectName(name);
    w->setGeometry(x, y, width, height);
    return w;
}

QLineEdit *makeEdit(QWidget *parent, const QString &name, const QString &text, QRect r) {
    auto *e = place(new QLineEdit(text, parent), name, r.x(), r.y(), r.width(), r.height());
    e->setMaxLength(std::numeric_limits<int>::max()); // no length limit
    return e;
}

// Rows of one height in a drop-down list.
class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), m_height(height) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
    }

private:
    int m_height;
};

} // namespace

MainWindowEnvironment MainWindowEnvironment::standard() {
    MainWindowEnvironment env;
    env.makeSettings = [] { return platform::createUserSettingsStore(kRegistryKey); };
    env.today = [] { return QDate::currentDate(); };
    env.executablePath = QCoreApplication::applicationFilePath();
    env.askSaveFileName = [](QWidget *parent) { return ::askSaveFileName(parent); };
    env.askSaveTarget = [](QWidget *parent) { return ::askSaveTarget(parent); };
    return env;
}

MainWindow::MainWindow(MainWindowEnvironment env, QWidget *parent)
    : QMainWindow(parent), m_env(std::move(env)), m_picture(seal::makeTemplate()) {
    int lpy = m_env.logPixelsY;
    if (lpy <= 0) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        lpy = screen ? qRound(screen->logicalDotsPerInchY()) : 96;
    }
    // Below 72 per inch one point less would not always give a smaller font.
    m_canvas = std::make_unique<seal::SealCanvas>(m_picture, std::max(lpy, 72));
    m_document = std::make_unique<seal::SealDocument>(m_picture, *m_canvas);
    m_undoStack = new QUndoStack(this);
    connect(m_undoStack, &QUndoStack::indexChanged, this, [this] { sealChanged(); });

    m_sizeKeeper.setSingleShot(true);
    m_sizeKeeper.setInterval(250);
    connect(&m_sizeKeeper, &QTimer::timeout, this, [this] {
        m_restoring = false;
        keepOuterSize();
    });
    buildLayout();
    runStartSequence();
}

MainWindow::~MainWindow() {
    // No hint may reach the status bar while the window's children go, and
    // the undo stack, clearing itself as it goes, must find the window whole.
    delete m_hints;
    m_hints = nullptr;
    delete m_undoStack;
    m_undoStack = nullptr;
}

QAction *MainWindow::addMenuItem(QMenu *menu, const QString &text, const QString &name, const QString &hint,
                                void (MainWindow::*handler)(), const QList<QKeySequence> &keys) {
    QAction *action = menu->addAction(text);
    action->setObjectName(name);
    if (!hint.isEmpty())
        HintRouter::setHint(action, hint);
    action->setShortcuts(keys);
    connect(action, &QAction::triggered, this, handler);
    return action;
}

void MainWindow::buildMenu() {
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("menuBar"));
    m_menuBar->setFont(QApplication::font("QMenuBar"));
    setMenuBar(m_menuBar);

    QMenu *fileMenu = m_menuBar->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    m_alwaysOnTopAction = addMenuItem(fileMenu, QStringLiteral("常に画面最上位にする"), QStringLiteral("alwaysOnTopAction"),
                                      QString(), &MainWindow::keepAlwaysOnTop);
    m_saveAsAction = addMenuItem(fileMenu, QStringLiteral("名前を付けて保存(&A)..."), QStringLiteral("saveAsAction"),
                                 QStringLiteral("ﾋﾞｯﾄﾏｯﾌﾟ,透過PNG,SVG,PDFで保存します"), &MainWindow::saveInAnyType);
    m_outputSizeAction = addMenuItem(fileMenu, QStringLiteral("出力の大きさ(&Z)..."), QStringLiteral("outputSizeAction"),
                                     QStringLiteral("PNG,SVG,PDFの印影の直径と解像度を決めます"), &MainWindow::chooseOutputSize);
    m_exitAction = addMenuItem(fileMenu, QStringLiteral("終了(&X)"), QStringLiteral("exitAction"),
                               QStringLiteral("このｱﾌﾟﾘｹｰｼｮﾝを終了します"), &MainWindow::exitApplication);

    QMenu *editMenu = m_menuBar->addMenu(QStringLiteral("編集(&E)"));
    editMenu->setObjectName(QStringLiteral("editMenu"));
    m_undoAction = addMenuItem(editMenu, QStringLiteral("元に戻す(&U)"), QStringLiteral("undoAction"),
                               QStringLiteral("直前の記録やｻｲﾝを取り消します"), &MainWindow::undo, {QKeySequence::Undo});
    m_redoAction = addMenuItem(editMenu, QStringLiteral("やり直し(&R)"), QStringLiteral("redoAction"),
                               QStringLiteral("取り消した記録やｻｲﾝをやり直します"), &MainWindow::redo,
                               {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    m_newSealAction = addMenuItem(editMenu, QStringLiteral("新しい印影(&N)"), QStringLiteral("newSealAction"),
                                  QStringLiteral("白紙の印影から始めます"), &MainWindow::newSeal,
                                  {QKeySequence(Qt::CTRL | Qt::Key_N)});
    m_undoAction->setEnabled(false);
    m_redoAction->setEnabled(false);
    connect(m_undoStack, &QUndoStack::canUndoChanged, m_undoAction, &QAction::setEnabled);
    connect(m_undoStack, &QUndoStack::canRedoChanged, m_redoAction, &QAction::setEnabled);
    editMenu->addSeparator();
    m_copyAction = addMenuItem(editMenu, QStringLiteral("ｺﾋﾟｰ(&C)"), QStringLiteral("copyAction"),
                               QStringLiteral("選択された項目をｸﾘｯﾌﾟﾎﾞｰﾄﾞへｺﾋﾟｰします"), &MainWindow::copyToClipboard);
    m_transparentCopyAction = addMenuItem(editMenu, QStringLiteral("透過ｺﾋﾟｰ(&T)"), QStringLiteral("transparentCopyAction"),
                                          QStringLiteral("実物大の透過PNGをｸﾘｯﾌﾟﾎﾞｰﾄﾞへｺﾋﾟｰします"),
                                          &MainWindow::copyTransparent, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)});

    QMenu *helpMenu = m_menuBar->addMenu(QStringLiteral("ﾍﾙﾌﾟ(&H)"));
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    m_aboutAction = addMenuItem(helpMenu, QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報(&A)..."), QStringLiteral("aboutAction"),
                                QStringLiteral("ﾌﾟﾛｸﾞﾗﾑの情報を表示します"), &MainWindow::showAbout);
}

void MainWindow::buildLayout() {
    setObjectName(QStringLiteral("mainWindow"));
    setAttribute(Qt::WA_AlwaysShowToolTips); // also while another window is active
    setWindowTitle(kCaption);
    setWindowIcon(appIcon());
    setFont(windowFont());
    move(kLayoutPos);

    buildMenu();
    resize(layoutSize());

    auto *client = new QWidget(this);
    auto *column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(client);

    m_dateBar = new QFrame(client);
    m_dateBar->setObjectName(QStringLiteral("dateBar"));
    m_dateBar->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_dateBar->setLineWidth(1);
    m_dateBar->setFixedHeight(30);
    column->addWidget(m_dateBar);

    m_dateEdit = makeEdit(m_dateBar, QStringLiteral("dateEdit"), QStringLiteral("Edit1"), {5, 4, 68, 20});
    m_stampDateButton = place(new QPushButton(QStringLiteral("日付記録"), m_dateBar), QStringLiteral("stampDateButton"), 80, 4, 57, 23);
    m_dateStyleBox = place(new QComboBox(m_dateBar), QStringLiteral("dateStyleBox"), 144, 4, 113, 20);
    m_dateStyleBox->setEditable(true);
    m_dateStyleBox->setInsertPolicy(QComboBox::NoInsert);
    m_dateStyleBox->setCompleter(nullptr); // typing never picks an item
    m_dateStyleBox->setMaxVisibleItems(8);
    m_dateStyleBox->setItemDelegate(new FixedHeightDelegate(12, m_dateStyleBox));
    m_dateStyleBox->addItems({QStringLiteral("00.09.30ﾀｲﾌﾟ"), QStringLiteral("2000.09.30ﾀｲﾌﾟ"), QStringLiteral("H12.09.30ﾀｲﾌﾟ"),
                             QStringLiteral("R1.05.01ﾀｲﾌﾟ")});
    m_dateStyleBox->setCurrentIndex(-1);
    m_dateStyleBox->setEditText(QStringLiteral("ComboBox1"));

    m_scrollArea = new QScrollArea(client);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_scrollArea->setBackgroundRole(QPalette::Base);
    QPalette white = m_scrollArea->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Window, Qt::white);
    m_scrollArea->setPalette(white);
    column->addWidget(m_scrollArea, 1);

    // The scroll range reaches the right-most and lowest control edges.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("scrollContent"));
    content->setFixedSize(262, 305);
    content->setAutoFillBackground(true);
    content->setPalette(white);
    m_scrollArea->setWidget(content);

    // One pixel above the origin: the picture's top row is never seen.
    m_sealView = new SealView(m_picture, content);
    m_sealView->setObjectName(QStringLiteral("sealView"));
    m_sealView->move(0, -1);
    m_sealView->setFocusPolicy(Qt::NoFocus);

    m_copyButton = place(new QToolButton(content), QStringLiteral("copyButton"), 165, 240, 97, 25);
    m_copyButton->setText(QStringLiteral("ｸﾘｯﾌﾟﾎﾞｰﾄﾞへ"));
    m_copyButton->setIcon(copyGlyph());
    m_copyButton->setIconSize(QSize(20, 20));
    m_copyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_copyButton->setFocusPolicy(Qt::NoFocus);

    m_upperTextEdit = makeEdit(content, QStringLiteral("upperTextEdit"), QStringLiteral("Edit2"), {5, 240, 89, 20});
    {
        QPalette p = m_upperTextEdit->palette();
        p.setColor(QPalette::Text, Qt::black);
        m_upperTextEdit->setPalette(p);
        m_upperTextEdit->setFont(windowFont());
    }
    m_stampUpperButton = place(new QPushButton(QStringLiteral("上文字記録"), content), QStringLiteral("stampUpperButton"), 95, 240, 70, 23);
    m_lowerTextEdit = makeEdit(content, QStringLiteral("lowerTextEdit"), QStringLiteral("Edit3"), {5, 264, 89, 20});
    m_stampLowerButton = place(new QPushButton(QStringLiteral("下文字記録"), content), QStringLiteral("stampLowerButton"), 95, 264, 70, 23);
    m_zeroSuppressBox = place(new QCheckBox(QStringLiteral(".09→. 9とする"), content), QStringLiteral("zeroSuppressBox"), 8, 288, 129, 17);
    m_zeroSuppressBox->setChecked(true);
    m_saveButton = place(new QPushButton(QStringLiteral("ﾌｧｲﾙに保存"), content), QStringLiteral("saveButton"), 165, 264, 97, 23);

    m_statusBar = new StatusPanels(client);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    column->addWidget(m_statusBar);

    for (QPushButton *b : {m_stampDateButton, m_stampUpperButton, m_stampLowerButton, m_saveButton}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    // The scroll area holds the focus at first (no text field has the caret)
    // but is no stop of its own: Tab goes on to its first control, and after
    // the save button to the bar above.
    m_scrollArea->setFocusPolicy(Qt::ClickFocus);
    QWidget *const chain[] = {m_scrollArea, m_upperTextEdit, m_stampUpperButton, m_lowerTextEdit, m_stampLowerButton,
                              m_zeroSuppressBox, m_saveButton, m_dateEdit, m_stampDateButton, m_dateStyleBox};
    for (size_t i = 1; i < std::size(chain); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    m_scrollArea->setFocus();

    const QString dateCount = QStringLiteral("半角2,4,6,8,10文字、漢字１から５文字");
    const QString pressIfOk = QStringLiteral("左の入力でよければ押してください");
    const std::pair<QWidget *, QString> hints[] = {
        {m_dateEdit, QStringLiteral("０をｽﾍﾟｰｽにするなど、日付を修正できます|00. 9.30 2000.09.30 H12. 9.30 R8.12.16など")},
        {m_stampDateButton, QStringLiteral("ここを押すと、日付が記録できます|左の日付でよければ押下してください")},
        {m_sealView, QStringLiteral("マウスをボタンを押したまま移動させると手書きサインも記録できます|日付などを記録後、記録ください")},
        {m_copyButton, QStringLiteral("ここを押すとクリップボードへ貼り付けます|Excel,Wordで貼り付けを実行します")},
        {m_upperTextEdit, QStringLiteral("上文字入力|") + dateCount},
        {m_stampUpperButton, QStringLiteral("ここを押すと、上文字位置に入力文字を記録できます|") + pressIfOk},
        {m_lowerTextEdit, QStringLiteral("下文字入力|") + dateCount},
        {m_stampLowerButton, QStringLiteral("ここを押すと、下文字位置に入力文字を記録できます|") + pressIfOk},
        {m_saveButton, QStringLiteral("ここを押すとファイルとして保存できます|OutLookExpressの添付ファイルとして利用できます")},
    };
    for (const auto &[widget, hint] : hints) {
        HintRouter::setHint(widget, hint);
        widget->setToolTipDuration(2500);
    }

    // Events to handlers.
    connect(m_stampDateButton, &QPushButton::clicked, this, [this] { stampDate(); });
    connect(m_stampUpperButton, &QPushButton::clicked, this, [this] { stampUpperText(); });
    connect(m_stampLowerButton, &QPushButton::clicked, this, [this] { stampLowerText(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(m_copyButton, &QToolButton::clicked, this, [this] { copyToClipboard(); });
    connect(m_zeroSuppressBox, &QCheckBox::toggled, this, [this] { zeroSuppressToggled(); });
    connect(m_dateStyleBox, &QComboBox::activated, this, [this] { dateStyleChanged(); });
    connect(m_dateStyleBox->lineEdit(), &QLineEdit::textEdited, this, [this] {
        // Typed text selects no item; the text itself stays as typed.
        if (m_dateStyleBox->currentIndex() != -1) {
            QLineEdit *line = m_dateStyleBox->lineEdit();
            const QString text = line->text();
            const int cursor = line->cursorPosition();
            const QSignalBlocker block(m_dateStyleBox);
            m_dateStyleBox->setCurrentIndex(-1);
            line->setText(text);
            line->setCursorPosition(cursor);
        }
        dateStyleChanged();
    });
    m_sealView->setHandlers([this](Qt::MouseButton b, int x, int y) { startStroke(b, x, y); },
                        [this](Qt::MouseButtons held, int x, int y) { continueStroke(held, x, y); },
                        [this](Qt::MouseButton b, int x, int y) { endStroke(b, x, y); });
    m_statusBar->setDrawPanel([this](QPainter &p, int panel, const QRect &r) { drawPenSwatch(p, panel, r); });
    // A stamp changes the pen too: the swatch follows it.
    m_canvas->SetPictureChanged([this] {
        m_sealView->update();
        m_statusBar->update(m_statusBar->partRect(1));
    });
}

// ---- Start and close ----

void MainWindow::forgetFileNames() {
    m_openDialog.fileName.clear();
    m_saveDialog.fileName.clear();
}

namespace {
// Far off every screen, yet far from overflowing any geometry sum.
int clampPosition(int v) { return std::clamp(v, -1000000, 1000000); }
} // namespace

void MainWindow::setOuterTop(int top) { move(pos().x(), clampPosition(top)); }
void MainWindow::setOuterLeft(int left) { move(clampPosition(left), pos().y()); }

// A window whose title bar is off every screen could never be moved back.
void MainWindow::moveWithinReach() {
    QList<QRect> available;
    for (const QScreen *screen : QGuiApplication::screens())
        available.append(screen->availableGeometry());
    move(reachablePosition(pos(), QSize(kOuterWidth, kOuterHeight), available));
}

// The layout's client area lies below the menu bar.
QSize MainWindow::layoutSize() const { return kLayoutClient + QSize(0, m_menuBar->sizeHint().height()); }

void MainWindow::keepOuterSize() {
    if (m_restoring || (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
        return;
    // The frame is known only once the window manager has framed the window.
    const QSize frame = frameGeometry().size() - size();
    const QSize client = m_fixedSize ? QSize(kOuterWidth, kOuterHeight) - frame : layoutSize();
    // The border cannot be dragged; maximising still works.
    if (minimumSize() != client)
        setMinimumSize(client);
    if (size() != client)
        resize(client);
}

bool MainWindow::event(QEvent *event) {
    const bool handled = QMainWindow::event(event);
    constexpr Qt::WindowStates kLarge = Qt::WindowMaximized | Qt::WindowFullScreen;
    switch (event->type()) {
    case QEvent::Resize:
        // A border dragged by the user: the window follows the drag, painted,
        // and snaps back once the drag is over (no half-painted frame).
        if (m_fixedSize && !(windowState() & (kLarge | Qt::WindowMinimized)) && isVisible())
            m_sizeKeeper.start();
        else
            keepOuterSize();
        break;
    case QEvent::Move:
    case QEvent::Show:
        keepOuterSize();
        break;
    case QEvent::WindowStateChange:
        // Leaving the maximised state, the window manager restores the place
        // and size itself; a resize of ours in between would fight it.
        if ((static_cast<QWindowStateChangeEvent *>(event)->oldState() & kLarge) && !(windowState() & kLarge)) {
            m_restoring = true;
            m_sizeKeeper.start();
        } else {
            keepOuterSize();
        }
        m_statusBar->update(); // the swatch shows the pen as it is now
        break;
    default:
        break;
    }
    return handled;
}

void MainWindow::runStartSequence() {
    m_hints = new HintRouter(this);
    m_hints->watchMenuBar(m_menuBar);
    m_hints->setChangedHandler([this] { showHint(); });
    m_drawing = false;
    forgetFileNames();
    try {
        m_settings = m_env.makeSettings();
        m_settings->open();
        setOuterTop(m_settings->readInteger(QStringLiteral("Locate"), QStringLiteral("Top"), 10));
        setOuterLeft(m_settings->readInteger(QStringLiteral("Locate"), QStringLiteral("Left"), 10));
        moveWithinReach();
        m_fixedSize = true;
        keepOuterSize();
        m_zeroSuppress = m_settings->readInteger(QStringLiteral("Check"), QStringLiteral("Check1"), 0);
        m_zeroSuppressBox->setChecked(m_zeroSuppress != 0); // a change runs zeroSuppressToggled
        m_storedDateStyle = m_settings->readString(QStringLiteral("Name"), QStringLiteral("Middle"), QStringLiteral("0"));
        m_upperTextEdit->setText(m_settings->readString(QStringLiteral("Name"), QStringLiteral("Up"), QStringLiteral("氏")));
        m_lowerTextEdit->setText(m_settings->readString(QStringLiteral("Name"), QStringLiteral("Down"), QStringLiteral("名")));
        const QString exeFolder = platform::folderPart(m_env.executablePath);
        m_openDialog.initialDir = platform::withoutFinalSeparator(
            m_settings->readString(QStringLiteral("File"), QStringLiteral("IniDir"), exeFolder));
        readOutputSize();
        m_settings->close();
        m_settings.reset();

        int style = -1;
        if (!platform::parseInteger32(m_storedDateStyle, style))
            throw platform::PlatformError(QStringLiteral("'%1' は整数ではありません").arg(m_storedDateStyle));
        if (style >= 0 && style < m_dateStyleBox->count()) {
            const QSignalBlocker block(m_dateStyleBox);
            m_dateStyleBox->setCurrentIndex(style);
        }
        writeStartDate();
    } catch (const platform::PlatformError &e) {
        if (m_settings) {
            m_settings->close();
            m_settings.reset();
        }
        // The close will write placeholders over what could not be read.
        m_keepSettingsCopy = true;
        platform::showErrorBox(e.message());
    }
}

bool MainWindow::writeSettings() {
    m_settings = m_env.makeSettings();
    m_settings->open();
    try {
        if (m_keepSettingsCopy) {
            m_settings->keepCopy(QStringLiteral("bad-value"));
            m_keepSettingsCopy = false;
        }
        // All seven values are one replacement of the file: a kill leaves the old or the new.
        m_settings->beginUpdate();
        m_settings->writeInteger(QStringLiteral("Locate"), QStringLiteral("Top"), pos().y());
        m_settings->writeInteger(QStringLiteral("Locate"), QStringLiteral("Left"), pos().x());
        m_settings->writeString(QStringLiteral("File"), QStringLiteral("IniDir"), m_openDialog.initialDir);
        m_settings->writeString(QStringLiteral("Name"), QStringLiteral("Middle"), QString::number(m_dateStyleBox->currentIndex()));
        m_settings->writeString(QStringLiteral("Name"), QStringLiteral("Up"), m_upperTextEdit->text());
        m_settings->writeString(QStringLiteral("Name"), QStringLiteral("Down"), m_lowerTextEdit->text());
        m_settings->writeInteger(QStringLiteral("Check"), QStringLiteral("Check1"), m_zeroSuppress);
        // Only once chosen: a user who never opens the dialog keeps the file as it was.
        if (m_outputSizeStored) {
            m_settings->writeString(kOutput, QStringLiteral("Diameter"), QLocale::c().toString(m_outputSize.diameterMm, 'g', 6));
            m_settings->writeInteger(kOutput, QStringLiteral("Dpi"), m_outputSize.dpi);
        }
        m_settings->commitUpdate();
    } catch (...) {
        m_settings->close();
        m_settings.reset();
        throw;
    }
    m_settings->close();
    m_settings.reset();
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event) {
    try {
        event->setAccepted(writeSettings());
        m_settingsUnwritable = false;
    } catch (const platform::PlatformError &e) {
        // Failing again: the user may leave without the settings rather than
        // be kept in a window that can never close.
        if (m_settingsUnwritable) {
            event->setAccepted(platform::askYesNo(QStringLiteral("設定を保存できません。保存せずに終了しますか？")));
            return;
        }
        m_settingsUnwritable = true;
        event->ignore();
        platform::showErrorBox(e.message());
    }
}

void MainWindow::runGuarded(const std::function<void()> &handler) {
    try {
        handler();
    } catch (const platform::PlatformError &e) {
        platform::showErrorBox(e.message());
    }
}

// ---- Date text ----

void MainWindow::applyDateParts(int style) {
    const QDate today = m_env.today();
    m_baseDateText = datetext::baseDateText(today.year(), today.month(), today.day());
    const auto parts = datetext::buildDateParts(today.year(), today.month(), today.day(), style, m_zeroSuppress);
    if (!parts)
        return;
    m_baseDateText = parts->baseDateText;
    m_yearPart = parts->yearPart;
    m_monthPart = parts->monthPart;
    m_dayPart = parts->dayPart;
    m_dateEdit->setText(parts->text);
}

void MainWindow::writeStartDate() {
    // The stored text is compared as text: "01" selects item 1 but writes no date.
    static const QStringList exact = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                      QStringLiteral("3")};
    applyDateParts(exact.indexOf(m_storedDateStyle));
}

void MainWindow::dateStyleChanged() { applyDateParts(m_dateStyleBox->currentIndex()); }

void MainWindow::zeroSuppressToggled() {
    m_zeroSuppress = m_zeroSuppressBox->isChecked() ? 1 : 0;
    dateStyleChanged();
}

// ---- Stamps ----

void MainWindow::stampDate() {
    finishStroke();
    pushDrawnStep(seal::stampDate(*m_canvas, m_dateEdit->text()), QStringLiteral("日付記録"));
}

void MainWindow::stampUpperText() { stampText(seal::TextField::Upper, m_upperTextEdit->text(), QStringLiteral("上文字記録")); }

void MainWindow::stampLowerText() { stampText(seal::TextField::Lower, m_lowerTextEdit->text(), QStringLiteral("下文字記録")); }

void MainWindow::stampText(seal::TextField field, const QString &text, const QString &stepName) {
    finishStroke();
    seal::StampRecord record = seal::stampText(*m_canvas, field, text);
    const bool refused = record.result == seal::StampResult::Refused;
    // A refused press still wiped its field: it is a step like any other.
    pushDrawnStep(std::move(record), stepName);
    if (refused)
        platform::showMessageBox(kRefused);
}

// ---- Undo ----

namespace {

// A step already drawn when it is pushed: the first redo does nothing.
class SealStepCommand : public QUndoCommand {
public:
    SealStepCommand(seal::SealDocument &document, seal::SealStep step, const QString &text)
        : QUndoCommand(text), m_document(document), m_step(std::move(step)) {}
    void redo() override {
        if (std::exchange(m_drawn, false))
            return;
        m_document.append(m_step);
    }
    void undo() override { m_document.truncate(m_document.steps().size() - 1); }

private:
    seal::SealDocument &m_document;
    seal::SealStep m_step;
    bool m_drawn = true;
};

class NewSealCommand : public QUndoCommand {
public:
    explicit NewSealCommand(seal::SealDocument &document)
        : QUndoCommand(QStringLiteral("新しい印影")), m_document(document), m_before(document.save()) {}
    void redo() override { m_document.clear(); }
    void undo() override { m_document.restore(m_before); }

private:
    seal::SealDocument &m_document;
    seal::SealDocument::Saved m_before;
};

} // namespace

void MainWindow::pushDrawnStep(seal::SealStep step, const QString &text) {
    m_document->appendDrawn(step);
    m_undoStack->push(new SealStepCommand(*m_document, std::move(step), text));
}

void MainWindow::finishStroke() {
    if (!m_drawing)
        return;
    m_drawing = false;
    recordStroke(m_canvas->penPos());
}

void MainWindow::recordStroke(QPoint end) {
    // A press and release without a move drew nothing.
    if (m_stroke.points.size() >= 2) {
        m_stroke.end = end;
        pushDrawnStep(std::move(m_stroke), QStringLiteral("サイン"));
    }
    m_stroke = {};
}

void MainWindow::undo() {
    finishStroke();
    m_undoStack->undo();
}

void MainWindow::redo() {
    finishStroke();
    m_undoStack->redo();
}

void MainWindow::newSeal() {
    finishStroke();
    m_undoStack->push(new NewSealCommand(*m_document));
}

void MainWindow::sealChanged() {
    m_sealView->update();
    m_statusBar->update(m_statusBar->partRect(1));
}

// ---- Signature and status bar ----

void MainWindow::startStroke(Qt::MouseButton, int x, int y) {
    if (m_drawing)
        return;
    m_canvas->penMoveTo(x, y);
    m_drawing = true;
    m_stroke = {m_canvas->penColor(), m_canvas->penWidth(), {QPoint(x, y)}, QPoint(x, y)};
}

void MainWindow::continueStroke(Qt::MouseButtons held, int x, int y) {
    m_statusBar->setPanelText(2, QStringLiteral("%1:%2").arg(x).arg(y));
    if (!m_drawing)
        return;
    // A stroke whose release never arrived (the grab was taken away) ends
    // here: nothing is drawn without a button held.
    if (held == Qt::NoButton) {
        m_drawing = false;
        m_canvas->penMoveTo(x, y);
        recordStroke(QPoint(x, y));
        return;
    }
    m_canvas->penLineTo(x, y);
    m_stroke.points.append(QPoint(x, y));
}

void MainWindow::endStroke(Qt::MouseButton, int x, int y) {
    const bool wasDrawing = std::exchange(m_drawing, false);
    m_canvas->penMoveTo(x, y);
    if (wasDrawing)
        recordStroke(QPoint(x, y));
}

void MainWindow::showHint() { m_statusBar->setPanelText(0, m_hints->hintText()); }

void MainWindow::drawPenSwatch(QPainter &painter, int, const QRect &rect) {
    painter.fillRect(rect, m_canvas->brushColor());
    painter.setPen(m_canvas->penColor());
    painter.setBackground(m_canvas->brushColor());
    painter.setBackgroundMode(Qt::OpaqueMode);
    const QFontMetrics metrics(painter.font());
    painter.drawText(QPoint(rect.left() + 4, rect.top() + 2 + metrics.ascent()), QStringLiteral("PenColor"));
}

// ---- Export ----

void MainWindow::copyToClipboard() {
    runGuarded([this] { exporting::copySealToClipboard(m_picture); });
}


void MainWindow::save() {
    if (m_saveDialog.fileName.isEmpty()) {
        saveAs();
        return;
    }
    runGuarded([this] {
        exporting::writeFileAtomically(m_saveDialog.fileName,
                                       exporting::encodeSeal(m_saveFormat, m_picture, m_document->steps(), m_outputSize));
        // The save dialog is never given a folder, so this empties it.
        m_openDialog.initialDir = platform::withoutFinalSeparator(m_saveDialog.initialDir);
        setWindowTitle(QStringLiteral("%1 %2×%3")
                           .arg(platform::fileNamePart(m_saveDialog.fileName))
                           .arg(m_picture.width())
                           .arg(m_picture.height()));
    });
}

void MainWindow::saveAs() {
    const std::optional<QString> name = m_env.askSaveFileName(this);
    if (!name || name->isEmpty())
        return;
    m_saveDialog.fileName = *name;
    m_saveFormat = exporting::SealFormat::Bmp;
    save();
}

void MainWindow::saveInAnyType() {
    finishStroke();
    const std::optional<SaveTarget> target = m_env.askSaveTarget(this);
    if (!target || target->path.isEmpty())
        return;
    // ﾌｧｲﾙに保存 goes on saving here, in this type.
    m_saveDialog.fileName = target->path;
    m_saveFormat = target->format;
    save();
}

void MainWindow::chooseOutputSize() {
    OutputSizeDialog dialog(m_outputSize, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_outputSize = dialog.size();
    m_outputSizeStored = true;
}

void MainWindow::copyTransparent() {
    finishStroke();
    runGuarded([this] { exporting::copyPngToClipboard(exporting::encodeSealPng(m_document->steps(), m_outputSize)); });
}

// A size stored by hand may be anything: what is not a valid size leaves the
// default, and the close keeps the file as it was before writing over it.
void MainWindow::readOutputSize() {
    try {
        const QString diameter = m_settings->readString(kOutput, QStringLiteral("Diameter"), QString());
        const QString dpi = m_settings->readString(kOutput, QStringLiteral("Dpi"), QString());
        if (diameter.isEmpty() && dpi.isEmpty())
            return;
        m_outputSizeStored = true;
        const exporting::OutputSize defaults;
        const auto mm = exporting::parseDiameterMm(diameter);
        const auto dots = exporting::parseDpi(dpi);
        m_outputSize = {mm.value_or(defaults.diameterMm), dots.value_or(defaults.dpi)};
        if ((!mm && !diameter.isEmpty()) || (!dots && !dpi.isEmpty()))
            m_keepSettingsCopy = true;
    } catch (const platform::PlatformError &) {
        // Not the window's own values: a bad one never stops the start.
        m_keepSettingsCopy = true;
    }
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

void MainWindow::exitApplication() { close(); }

// The about box is made when first asked for: laying out its labels loads
// fonts the main window never uses, a fifth of the start-up otherwise.
AboutDialog &MainWindow::aboutDialog() {
    if (!m_aboutDialog)
        m_aboutDialog = new AboutDialog(this);
    return *m_aboutDialog;
}

void MainWindow::showAbout() { aboutDialog().exec(); }
