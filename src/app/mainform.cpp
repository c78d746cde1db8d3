/*
 * Builds the main window, restores its settings and turns its controls into stamps, pen strokes,
 * copies and files. The constructor lays out the widgets first and then runs FormCreate, which
 * fills them from the settings store. Stamps and mouse strokes go through m_canvas into m_picture,
 * the same picture that Image1 shows and the export commands read. The store is open only while
 * FormCreate reads it and while FormCloseQuery writes it back. Platform errors in starting,
 * closing, copying and saving end in a message box.
 */
#include "mainform.h"

#include "aboutbox.h"
#include "appicon.h"
#include "hintrouter.h"
#include "savedialog.h"
#include "sealview.h"
#include "statusline.h"

#include "datetext/datetext.h"
#include "export/clipboard.h"
#include "export/savefile.h"
#include "platform/boxes.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/settingsstore.h"
#include "seal/fonts.h"
#include "seal/sealpicture.h"
#include "seal/stamps.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <limits>

namespace {

const QString kRegistryKey = QStringLiteral("SEALDAY");
const QString kRefused = QStringLiteral("入力ミスですよ");

// The window's layout before the start sequence sizes it.
constexpr QPoint kLayoutPos(385, 199);
// Holds until FormCreate sets m_fixedSize; from then on keepOuterSize works from the outer size
// instead.
constexpr QSize kLayoutClient(454, 363);

QFont windowFont() {
    QFont f(seal::ResolveFace(QStringLiteral("ＭＳ Ｐ明朝")));
    f.setPixelSize(12);
    return f;
}

// Names and positions a widget by fixed coordinates within its parent, and returns it with its own
// type so that creating and placing fit in one expression.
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

} // namespace

// The clock, the settings store and the file dialog are functions, called anew at each use, so a
// window left open past midnight stamps the new day once the date is rebuilt. The executable's
// path is read right here, so the application object must exist by now.
MainFormEnvironment MainFormEnvironment::standard() {
    MainFormEnvironment env;
    env.makeSettings = [] { return platform::createUserSettingsStore(kRegistryKey); };
    env.today = [] { return QDate::currentDate(); };
    env.executablePath = QCoreApplication::applicationFilePath();
    env.askSaveFileName = [](QWidget *parent) { return AskSaveFileName(parent); };
    return env;
}

TMainForm::TMainForm(MainFormEnvironment env, QWidget *parent)
    : QMainWindow(parent), m_env(std::move(env)), m_picture(seal::MakeTemplate()) {
    // A positive value from the environment wins. Zero or less asks the primary screen, and 96
    // stands in when there is no screen.
    int lpy = m_env.logPixelsY;
    if (lpy <= 0) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        lpy = screen ? qRound(screen->logicalDotsPerInchY()) : 96;
    }
    // Below 72 per inch one point less would not always give a smaller font.
    m_canvas = std::make_unique<seal::SealCanvas>(m_picture, std::max(lpy, 72));

    // The order matters: FormCreate writes into the edits, the check box and the combo box, and
    // relies on the signal connections made by buildLayout.
    buildLayout();
    FormCreate();
}

TMainForm::~TMainForm() {
    // No hint may reach the status bar while the window's children go.
    delete m_hints;
    m_hints = nullptr;
}

void TMainForm::buildMenu() {
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    MainMenu->setFont(QApplication::font("QMenuBar"));
    setMenuBar(MainMenu);

    QMenu *fileMenu = MainMenu->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
    fileMenu->setObjectName(QStringLiteral("FileMenu"));
    K1 = fileMenu->addAction(QStringLiteral("常に画面最上位にする"));
    K1->setObjectName(QStringLiteral("K1"));
    FileExitItem = fileMenu->addAction(QStringLiteral("終了(&X)"));
    FileExitItem->setObjectName(QStringLiteral("FileExitItem"));
    HintRouter::setHint(FileExitItem, QStringLiteral("このｱﾌﾟﾘｹｰｼｮﾝを終了します"));

    QMenu *editMenu = MainMenu->addMenu(QStringLiteral("編集(&E)"));
    editMenu->setObjectName(QStringLiteral("EditMenu"));
    EditCopyItem = editMenu->addAction(QStringLiteral("ｺﾋﾟｰ(&C)"));
    EditCopyItem->setObjectName(QStringLiteral("EditCopyItem"));
    HintRouter::setHint(EditCopyItem, QStringLiteral("選択された項目をｸﾘｯﾌﾟﾎﾞｰﾄﾞへｺﾋﾟｰします"));

    QMenu *helpMenu = MainMenu->addMenu(QStringLiteral("ﾍﾙﾌﾟ(&H)"));
    helpMenu->setObjectName(QStringLiteral("HelpMenu"));
    HelpAboutItem = helpMenu->addAction(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報(&A)..."));
    HelpAboutItem->setObjectName(QStringLiteral("HelpAboutItem"));
    HintRouter::setHint(HelpAboutItem, QStringLiteral("ﾌﾟﾛｸﾞﾗﾑの情報を表示します"));

    connect(K1, &QAction::triggered, this, [this] { K1Click(); });
    connect(FileExitItem, &QAction::triggered, this, [this] { FileExit(); });
    connect(EditCopyItem, &QAction::triggered, this, [this] { EditCopy(); });
    connect(HelpAboutItem, &QAction::triggered, this, [this] { HelpAbout(); });
}

void TMainForm::buildLayout() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(kCaption);
    setWindowIcon(AppIcon());
    setFont(windowFont());
    move(kLayoutPos);
    resize(kLayoutClient);

    buildMenu();

    // Three rows without gaps: the speed bar keeps its fixed height, the status line takes what it
    // needs, and the scroll box, with stretch 1, gets all the height left over, also when the
    // window is maximised.
    auto *client = new QWidget(this);
    auto *column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(client);

    SpeedBar = new QFrame(client);
    SpeedBar->setObjectName(QStringLiteral("SpeedBar"));
    SpeedBar->setFrameStyle(QFrame::Panel | QFrame::Raised);
    SpeedBar->setLineWidth(1);
    SpeedBar->setFixedHeight(30);
    column->addWidget(SpeedBar);

    Edit1 = makeEdit(SpeedBar, QStringLiteral("Edit1"), QStringLiteral("Edit1"), {5, 4, 68, 20});
    Button1 = place(new QPushButton(QStringLiteral("日付記録"), SpeedBar), QStringLiteral("Button1"), 80, 4, 57, 23);
    ComboBox1 = place(new QComboBox(SpeedBar), QStringLiteral("ComboBox1"), 144, 4, 113, 20);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setCompleter(nullptr); // typing never picks an item
    ComboBox1->setMaxVisibleItems(8);
    ComboBox1->addItems({QStringLiteral("00.09.30ﾀｲﾌﾟ"), QStringLiteral("2000.09.30ﾀｲﾌﾟ"), QStringLiteral("H12.09.30ﾀｲﾌﾟ")});
    // Adding items to an empty combo box selects the first one. Clearing the index also clears the
    // edit text, so the text has to be set after it.
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QStringLiteral("ComboBox1"));

    ScrollBox1 = new QScrollArea(client);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    ScrollBox1->setBackgroundRole(QPalette::Base);
    QPalette white = ScrollBox1->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Window, Qt::white);
    ScrollBox1->setPalette(white);
    column->addWidget(ScrollBox1, 1);

    // The scroll range reaches the right-most and lowest control edges.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("ScrollBox1Content"));
    // The width is 165 + 97 = 262, the right edge of EditCopyButton and Button4; the height is 288
    // + 17 = 305, the lower edge of CheckBox1. A control moved or added beyond these edges needs a
    // larger size here, or it is cut off.
    content->setFixedSize(262, 305);
    content->setAutoFillBackground(true);
    content->setPalette(white);
    ScrollBox1->setWidget(content);

    // One pixel above the origin: the picture's top row is never seen.
    Image1 = new SealView(m_picture, content);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->move(0, -1);
    Image1->setFocusPolicy(Qt::NoFocus);

    EditCopyButton = place(new QToolButton(content), QStringLiteral("EditCopyButton"), 165, 240, 97, 25);
    EditCopyButton->setText(QStringLiteral("ｸﾘｯﾌﾟﾎﾞｰﾄﾞへ"));
    EditCopyButton->setIcon(CopyGlyph());
    EditCopyButton->setIconSize(QSize(20, 20));
    EditCopyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    EditCopyButton->setFocusPolicy(Qt::NoFocus);

    Edit2 = makeEdit(content, QStringLiteral("Edit2"), QStringLiteral("Edit2"), {5, 240, 89, 20});
    {
        QPalette p = Edit2->palette();
        p.setColor(QPalette::Text, Qt::black);
        Edit2->setPalette(p);
        Edit2->setFont(windowFont());
    }
    Button2 = place(new QPushButton(QStringLiteral("上文字記録"), content), QStringLiteral("Button2"), 95, 240, 70, 23);
    Edit3 = makeEdit(content, QStringLiteral("Edit3"), QStringLiteral("Edit3"), {5, 264, 89, 20});
    Button3 = place(new QPushButton(QStringLiteral("下文字記録"), content), QStringLiteral("Button3"), 95, 264, 70, 23);
    CheckBox1 = place(new QCheckBox(QStringLiteral(".09→. 9とする"), content), QStringLiteral("CheckBox1"), 8, 288, 129, 17);
    CheckBox1->setChecked(true);
    Button4 = place(new QPushButton(QStringLiteral("ﾌｧｲﾙに保存"), content), QStringLiteral("Button4"), 165, 264, 97, 23);

    StatusLine = new StatusPanels(client);
    StatusLine->setObjectName(QStringLiteral("StatusLine"));
    column->addWidget(StatusLine);

    for (QPushButton *b : {Button1, Button2, Button3, Button4}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    QWidget::setTabOrder(Edit1, Button1);
    QWidget::setTabOrder(Button1, ComboBox1);
    QWidget::setTabOrder(ComboBox1, Edit2);
    QWidget::setTabOrder(Edit2, Button2);
    QWidget::setTabOrder(Button2, Edit3);
    QWidget::setTabOrder(Edit3, Button3);
    QWidget::setTabOrder(Button3, CheckBox1);
    QWidget::setTabOrder(CheckBox1, Button4);
    ScrollBox1->setFocus(); // no text field has the caret at first

    const QString dateCount = QStringLiteral("半角2,4,6,8,10文字、漢字１から５文字");
    const QString pressIfOk = QStringLiteral("左の入力でよければ押してください");
    // HintRouter::setHint splits each text at the first bar: the front part becomes the tooltip,
    // the rest goes to the status line. Edit2, for instance, gets a short title as its tooltip and
    // the accepted lengths as its status text.
    const std::pair<QWidget *, QString> hints[] = {
        {Edit1, QStringLiteral("０をｽﾍﾟｰｽにするなど、日付を修正できます|00. 9.30 2000.09.30 H12. 9.30など")},
        {Button1, QStringLiteral("ここを押すと、日付が記録できます|左の日付でよければ押下してください")},
        {Image1, QStringLiteral("マウスをボタンを押したまま移動させると手書きサインも記録できます|日付などを記録後、記録ください")},
        {EditCopyButton, QStringLiteral("ここを押すとクリップボードへ貼り付けます|Excel,Wordで貼り付けを実行します")},
        {Edit2, QStringLiteral("上文字入力|") + dateCount},
        {Button2, QStringLiteral("ここを押すと、上文字位置に入力文字を記録できます|") + pressIfOk},
        {Edit3, QStringLiteral("下文字入力|") + dateCount},
        {Button3, QStringLiteral("ここを押すと、下文字位置に入力文字を記録できます|") + pressIfOk},
        {Button4, QStringLiteral("ここを押すとファイルとして保存できます|OutLookExpressの添付ファイルとして利用できます")},
    };
    for (const auto &[widget, hint] : hints) {
        HintRouter::setHint(widget, hint);
        // In milliseconds: the tooltip goes after two and a half seconds.
        widget->setToolTipDuration(2500);
    }

    // Events to handlers.
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(EditCopyButton, &QToolButton::clicked, this, [this] { EditCopy(); });
    // toggled comes for changes made in code as well as for clicks, so FormCreate's setChecked
    // reaches the handler too.
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    // activated comes only when the user picks an item, also when it is the one already selected.
    // Picking the same style again therefore rebuilds the date and replaces corrections typed into
    // Edit1.
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, [this] {
        // Typed text selects no item; the text itself stays as typed.
        if (ComboBox1->currentIndex() != -1) {
            // Setting the index to -1 empties the line edit and sends the caret to the start, so
            // both are saved first and put back afterwards. Without this, the first key typed
            // after picking an item would wipe the text.
            QLineEdit *line = ComboBox1->lineEdit();
            const QString text = line->text();
            const int cursor = line->cursorPosition();
            const QSignalBlocker block(ComboBox1);
            ComboBox1->setCurrentIndex(-1);
            line->setText(text);
            line->setCursorPosition(cursor);
        }
        ComboBox1Change();
    });
    Image1->setHandlers([this](Qt::MouseButton b, int x, int y) { Image1MouseDown(b, x, y); },
                        [this](Qt::MouseButtons held, int x, int y) { Image1MouseMove(held, x, y); },
                        [this](Qt::MouseButton b, int x, int y) { Image1MouseUp(b, x, y); });
    StatusLine->setDrawPanel([this](QPainter &p, int panel, const QRect &r) { StatusLineDrawPanel(p, panel, r); });
    // update() only schedules a repaint, so several canvas changes within one handler can be
    // painted together.
    m_canvas->SetPictureChanged([this] { Image1->update(); });
}

// ---- Start and close ----

void TMainForm::FileNew() {
    // With no file name kept, the next FileSave asks for one.
    OpenDialog.FileName.clear();
    SaveDialog.FileName.clear();
}

// pos() and move() both refer to the corner of the frame, not of the client area, so the place
// stored by FormCloseQuery can be given back as it is. Each setter keeps the other coordinate.
void TMainForm::setOuterTop(int top) { move(pos().x(), top); }
void TMainForm::setOuterLeft(int left) { move(left, pos().y()); }

void TMainForm::keepOuterSize() {
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))
        return;
    // The frame is known only once the window manager has framed the window.
    const QSize frame = frameGeometry().size() - size();
    // Qt sizes a window by its client area, so the frame is taken off the outer size. Before the
    // window is framed the difference is zero and the client gets the full outer size; the events
    // that follow framing bring the corrected value.
    const QSize client = m_fixedSize ? QSize(kOuterWidth, kOuterHeight) - frame : kLayoutClient;
    // The border cannot be dragged; maximising still works.
    if (minimumSize() != client)
        setMinimumSize(client);
    // The minimum is set before this, because a resize below the old minimum would be held at that
    // minimum. The comparisons also end the recursion: a resize sends another Resize event, which
    // comes back here and finds nothing left to change.
    if (size() != client)
        resize(client);
}

bool TMainForm::event(QEvent *event) {
    // The base class goes first, so that keepOuterSize works on the window as the event has left
    // it.
    const bool handled = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::WindowStateChange:
        keepOuterSize();
        break;
    default:
        break;
    }
    return handled;
}

// Restores the last session in a fixed order: place, size, check box, texts and folder, then the
// date style. A platform error on the way shows its box and leaves the remaining controls as the
// layout made them, and the window still opens.
void TMainForm::FormCreate() {
    m_hints = new HintRouter(this);
    m_hints->watchMenuBar(MainMenu);
    m_hints->setChangedHandler([this] { ShowHint(); });
    Drawing = false;
    FileNew();
    try {
        Settings = m_env.makeSettings();
        Settings->open();
        setOuterTop(Settings->readInteger(QStringLiteral("Locate"), QStringLiteral("Top"), 10));
        setOuterLeft(Settings->readInteger(QStringLiteral("Locate"), QStringLiteral("Left"), 10));
        // Set before the call, which would otherwise keep the layout's client size.
        m_fixedSize = true;
        keepOuterSize();
        ZeroSuppress = Settings->readInteger(QStringLiteral("Check"), QStringLiteral("Check1"), 0);
        // The layout left the box checked, so a stored 1 changes nothing and sends no signal. A
        // stored 0 clears it and runs the handler at once, while the combo box still has no item
        // selected.
        CheckBox1->setChecked(ZeroSuppress != 0); // a change runs CheckBox1Click
        DateStyleText = Settings->readString(QStringLiteral("Name"), QStringLiteral("Middle"), QStringLiteral("0"));
        Edit2->setText(Settings->readString(QStringLiteral("Name"), QStringLiteral("Up"), QStringLiteral("氏")));
        Edit3->setText(Settings->readString(QStringLiteral("Name"), QStringLiteral("Down"), QStringLiteral("名")));
        const QString exeFolder = platform::folderPart(m_env.executablePath);
        OpenDialog.InitialDir = platform::withoutFinalSeparator(
            Settings->readString(QStringLiteral("File"), QStringLiteral("IniDir"), exeFolder));
        Settings->close();
        Settings.reset();

        // The store is already closed here, so text that is not a number costs only the date
        // style; everything read above stays in place.
        int style = -1;
        if (!platform::parseInteger32(DateStyleText, style))
            throw platform::PlatformError(QStringLiteral("'%1' は整数ではありません").arg(DateStyleText));
        // A stored "-1", which FormCloseQuery writes when no item was selected, is a valid number
        // but selects nothing, and the combo box keeps its initial text.
        if (style >= 0 && style < ComboBox1->count()) {
            const QSignalBlocker block(ComboBox1);
            ComboBox1->setCurrentIndex(style);
        }
        // Needs both ZeroSuppress and DateStyleText, so it comes after the settings have been
        // read.
        StartDateStep();
    } catch (const platform::PlatformError &e) {
        // Settings is already null when the error came from the number check above or from making
        // the store; only a failure while it was open leaves something to close.
        if (Settings) {
            Settings->close();
            Settings.reset();
        }
        platform::showErrorBox(e.message());
    }
}

// Writes what FormCreate reads at the next start. A failed write closes the store and passes the
// error on to closeEvent, which keeps the window open; values written before the failure are not
// taken back here.
bool TMainForm::FormCloseQuery() {
    Settings = m_env.makeSettings();
    Settings->open();
    try {
        Settings->writeInteger(QStringLiteral("Locate"), QStringLiteral("Top"), pos().y());
        Settings->writeInteger(QStringLiteral("Locate"), QStringLiteral("Left"), pos().x());
        Settings->writeString(QStringLiteral("File"), QStringLiteral("IniDir"), OpenDialog.InitialDir);
        // Stored as text because FormCreate reads it as text: "0" for the first style, "-1" when
        // the user typed a text of their own.
        Settings->writeString(QStringLiteral("Name"), QStringLiteral("Middle"), QString::number(ComboBox1->currentIndex()));
        Settings->writeString(QStringLiteral("Name"), QStringLiteral("Up"), Edit2->text());
        Settings->writeString(QStringLiteral("Name"), QStringLiteral("Down"), Edit3->text());
        Settings->writeInteger(QStringLiteral("Check"), QStringLiteral("Check1"), ZeroSuppress);
    } catch (...) {
        Settings->close();
        Settings.reset();
        throw;
    }
    Settings->close();
    Settings.reset();
    return true;
}

void TMainForm::closeEvent(QCloseEvent *event) {
    try {
        event->setAccepted(FormCloseQuery());
    } catch (const platform::PlatformError &e) {
        // Refusing the close comes first, then the box: the window stays, so the user can try
        // again.
        event->ignore();
        platform::showErrorBox(e.message());
    }
}

// Runs a command and turns a platform error into a message box, since an exception must not travel
// out through Qt's event handling. Other exception types are not caught here.
void TMainForm::runGuarded(const std::function<void()> &handler) {
    try {
        handler();
    } catch (const platform::PlatformError &e) {
        platform::showErrorBox(e.message());
    }
}

// ---- Date text ----

void TMainForm::applyDateParts(int style) {
    const QDate today = m_env.today();
    // Set even when the style yields no date below; in that case Edit1 and the year, month and day
    // parts keep their earlier values.
    BaseDateText = datetext::BaseDateText(today.year(), today.month(), today.day());
    const auto parts = datetext::BuildDateParts(today.year(), today.month(), today.day(), style, ZeroSuppress);
    if (!parts)
        return;
    // The parts replace the plain base date set above, so all five values come from one call and
    // match each other.
    BaseDateText = parts->baseDateText;
    YearPart = parts->yearPart;
    MonthPart = parts->monthPart;
    DayPart = parts->dayPart;
    Edit1->setText(parts->text);
}

void TMainForm::StartDateStep() {
    // The stored text is compared as text: "01" selects item 1 but writes no date.
    static const QStringList exact = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")};
    // The position in the list is the style itself: "2" gives 2, and text that is not in the list
    // gives -1.
    applyDateParts(exact.indexOf(DateStyleText));
}

void TMainForm::ComboBox1Change() { applyDateParts(ComboBox1->currentIndex()); }

void TMainForm::CheckBox1Click() {
    ZeroSuppress = CheckBox1->isChecked() ? 1 : 0;
    // Rebuilds the date with the new setting. When a style is selected, this overwrites whatever
    // was corrected by hand in Edit1.
    ComboBox1Change();
}

// ---- Stamps ----

void TMainForm::Button1Click() { seal::StampDate(*m_canvas, Edit1->text()); }

// Stamps the text of Edit2 into the upper field. A refusal is the one result reported to the user;
// other results pass without a message.
void TMainForm::Button2Click() {
    if (seal::StampText(*m_canvas, seal::TextField::Upper, Edit2->text()) == seal::StampResult::Refused)
        platform::showMessageBox(kRefused);
}

void TMainForm::Button3Click() {
    if (seal::StampText(*m_canvas, seal::TextField::Lower, Edit3->text()) == seal::StampResult::Refused)
        platform::showMessageBox(kRefused);
}

// ---- Signature and status bar ----

void TMainForm::Image1MouseDown(Qt::MouseButton, int x, int y) {
    // A second button pressed during a stroke is ignored, so the pen does not jump and the stroke
    // goes on from its last point.
    if (Drawing)
        return;
    m_canvas->PenMoveTo(x, y);
    Drawing = true;
}

void TMainForm::Image1MouseMove(Qt::MouseButtons held, int x, int y) {
    // The position is shown for every move, drawing or not: x 12 and y 40 read "12:40".
    StatusLine->setPanelText(2, QStringLiteral("%1:%2").arg(x).arg(y));
    if (!Drawing)
        return;
    // A stroke whose release never arrived (the grab was taken away) ends
    // here: nothing is drawn without a button held.
    if (held == Qt::NoButton) {
        Drawing = false;
        // Leaves the pen at the pointer without a line.
        m_canvas->PenMoveTo(x, y);
        return;
    }
    m_canvas->PenLineTo(x, y);
}

void TMainForm::Image1MouseUp(Qt::MouseButton, int x, int y) {
    // Releasing either of two held buttons ends the stroke; moving on with the other still down
    // draws nothing until a new press.
    Drawing = false;
    m_canvas->PenMoveTo(x, y);
}

void TMainForm::ShowHint() { StatusLine->setPanelText(0, m_hints->hintText()); }

// Paints a sample of the canvas colours: the brush colour fills the panel, and the word on it is
// written in the pen colour.
void TMainForm::StatusLineDrawPanel(QPainter &painter, int, const QRect &rect) {
    painter.fillRect(rect, m_canvas->BrushColor());
    painter.setPen(m_canvas->PenColor());
    painter.setBackground(m_canvas->BrushColor());
    painter.setBackgroundMode(Qt::OpaqueMode);
    const QFontMetrics metrics(painter.font());
    // drawText takes the baseline, not the top of the text, so the ascent is added. With an ascent
    // of 10 the baseline lies 12 pixels below the panel's top, which leaves a margin of 2 above.
    painter.drawText(QPoint(rect.left() + 4, rect.top() + 2 + metrics.ascent()), QStringLiteral("PenColor"));
}

// ---- Export ----

void TMainForm::EditCopy() {
    runGuarded([this] { exporting::CopySealToClipboard(m_picture); });
}

void TMainForm::Button4Click() { FileSave(); }

// Writes to the known file without asking. With no name yet it hands over to FileSaveAs, which
// calls back only with a name that is not empty, so the two cannot call each other endlessly.
void TMainForm::FileSave() {
    if (SaveDialog.FileName.isEmpty()) {
        FileSaveAs();
        return;
    }
    runGuarded([this] {
        // When writing fails, the error leaves the lambda here, so the folder and the window title
        // stay as they were.
        exporting::WriteSealFile(SaveDialog.FileName, m_picture);
        // The save dialog is never given a folder, so this empties it.
        OpenDialog.InitialDir = platform::withoutFinalSeparator(SaveDialog.InitialDir);
        setWindowTitle(QStringLiteral("%1 %2×%3")
                           .arg(platform::fileNamePart(SaveDialog.FileName))
                           .arg(m_picture.width())
                           .arg(m_picture.height()));
    });
}

void TMainForm::FileSaveAs() {
    const std::optional<QString> name = m_env.askSaveFileName(this);
    // Cancelling, or an empty name, keeps the earlier file name and writes nothing.
    if (!name || name->isEmpty())
        return;
    SaveDialog.FileName = *name;
    FileSave();
}

// ---- Window commands ----

void TMainForm::K1Click() {
    // Set the hint on the native window itself: changing the widget's flags
    // would re-create the window and lose its place.
    overrideWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // The native window exists only once the widget has been created on screen. Before that, the
    // flags recorded in the widget are enough, because the window is created with them.
    if (QWindow *window = windowHandle())
        window->setFlags(windowFlags());
    show();
}

// Goes through closeEvent like the window's own close button, so the settings are written and a
// failure can still keep the window open.
void TMainForm::FileExit() { close(); }

// The about box is made when first asked for: laying out its labels loads
// fonts the main window never uses, a fifth of the start-up otherwise.
TAboutBox &TMainForm::AboutBoxInstance() {
    // Made once and kept for later calls; the main window is its parent and deletes it.
    if (!AboutBox)
        AboutBox = new TAboutBox(this);
    return *AboutBox;
}

void TMainForm::HelpAbout() { AboutBoxInstance().exec(); }
