/*
 * Builds the main window's menus, bars, seal view and controls, and moves the controls when the
 * seal is zoomed. setupUi() drives the rest: menus first, then the date bar, the seal box and the
 * status panels down one column, and last the tab order and hints, which need widgets from both
 * bar and box. Undo and redo are connected to the document here; the other actions and buttons
 * only get their object names. setZoom() relies on the geometries and the content size recorded
 * while the seal box was built, so setupUi() has to run before it.
 */
#include "mainwindowui.h"

#include "appicon.h"
#include "hintrouter.h"
#include "sealview.h"
#include "statusline.h"
#include "undoactions.h"

#include "datetext/datetext.h"
#include "seal/fonts.h"
#include "seal/geometry.h"
#include "seal/sealdocument.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

namespace {

// The size is in pixels, not points, so the text keeps in step with the pixel rectangles passed to
// place(), whatever the screen's DPI.
QFont windowFont() {
    QFont f(seal::resolveFace(QStringLiteral("ＭＳ Ｐ明朝")));
    f.setPixelSize(12);
    return f;
}

// Hands back the same pointer with its own type, so a control can be created, named and placed in
// one expression. The coordinates are relative to the parent the widget was created with.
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
        // The width still comes from the base class, so rows stay as wide as their texts ask; only
        // the height is replaced.
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
    }

private:
    int m_height;
};

// QMenu::addAction() does not take ownership of an existing action, so the action lives as long as
// the parent its creator gave it. With the default empty key list the action has no shortcut.
QAction *menuItem(QMenu *menu, QAction *action, const QString &name, const QString &hint,
                  const QList<QKeySequence> &keys = {}) {
    menu->addAction(action);
    action->setObjectName(name);
    if (!hint.isEmpty())
        HintRouter::setHint(action, hint);
    action->setShortcuts(keys);
    return action;
}

// Makes the menu the parent of the new action, so both are deleted together.
QAction *menuItem(QMenu *menu, const QString &text, const QString &name, const QString &hint,
                  const QList<QKeySequence> &keys = {}) {
    return menuItem(menu, new QAction(text, menu), name, hint, keys);
}

} // namespace

void MainWindowUi::setupMenus(QMainWindow *window, seal::SealDocument &document) {
    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    // setupUi() has already set the window's own font, which the bar would otherwise inherit; this
    // gives it the platform's menu bar font again.
    menuBar->setFont(QApplication::font("QMenuBar"));
    window->setMenuBar(menuBar);

    fileMenu = menuBar->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    alwaysOnTopAction = menuItem(fileMenu, QStringLiteral("常に画面最上位にする"), QStringLiteral("alwaysOnTopAction"), QString());
    saveAction = menuItem(fileMenu, QStringLiteral("上書き保存(&S)"), QStringLiteral("saveAction"),
                          QStringLiteral("ﾌｧｲﾙに保存と同じく、前回のﾌｧｲﾙに保存します"), {QKeySequence::Save});
    saveAsAction = menuItem(fileMenu, QStringLiteral("名前を付けて保存(&A)..."), QStringLiteral("saveAsAction"),
                            QStringLiteral("ﾋﾞｯﾄﾏｯﾌﾟ,透過PNG,SVG,PDFで保存します"));
    outputSizeAction = menuItem(fileMenu, QStringLiteral("出力の大きさ(&Z)..."), QStringLiteral("outputSizeAction"),
                                QStringLiteral("PNG,SVG,PDFの印影の直径と解像度を決めます"));
    stampPdfAction = menuItem(fileMenu, QStringLiteral("PDFに押印(&P)..."), QStringLiteral("stampPdfAction"),
                              QStringLiteral("PDFを開き、ﾍﾟｰｼﾞに印影を実寸で押します"));
    addToSealBookAction = menuItem(fileMenu, QStringLiteral("印影帳に登録(&B)..."), QStringLiteral("addToSealBookAction"),
                                   QStringLiteral("今の文字、日付の書式、直径とｻｲﾝを名前を付けて印影帳に残します"));
    exitAction = menuItem(fileMenu, QStringLiteral("終了(&X)"), QStringLiteral("exitAction"),
                          QStringLiteral("このｱﾌﾟﾘｹｰｼｮﾝを終了します"));

    editMenu = menuBar->addMenu(QStringLiteral("編集(&E)"));
    editMenu->setObjectName(QStringLiteral("editMenu"));
    // The items say what they will take back or do again.
    QUndoStack &stack = document.undoStack();
    undoAction = menuItem(editMenu, QStringLiteral("元に戻す(&U)"), QStringLiteral("undoAction"),
                          QStringLiteral("直前の記録やｻｲﾝを取り消します"), {QKeySequence::Undo});
    // Both common redo keys are spelled out, because QKeySequence::Redo stands for different keys
    // on different platforms.
    redoAction = menuItem(editMenu, QStringLiteral("やり直し(&R)"), QStringLiteral("redoAction"),
                          QStringLiteral("取り消した記録やｻｲﾝをやり直します"),
                          {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    followUndo(undoAction, stack);
    followRedo(redoAction, stack);
    // Through the document, which ends a stroke in progress first.
    QObject::connect(undoAction, &QAction::triggered, &document, &seal::SealDocument::undo);
    QObject::connect(redoAction, &QAction::triggered, &document, &seal::SealDocument::redo);
    newSealAction = menuItem(editMenu, QStringLiteral("新しい印影(&N)"), QStringLiteral("newSealAction"),
                             QStringLiteral("白紙の印影から始めます"), {QKeySequence(Qt::CTRL | Qt::Key_N)});
    editMenu->addSeparator();
    // A text field with the focus keeps its own Ctrl+C (it takes the key first).
    copyAction = menuItem(editMenu, QStringLiteral("ｺﾋﾟｰ(&C)"), QStringLiteral("copyAction"),
                          QStringLiteral("選択された項目をｸﾘｯﾌﾟﾎﾞｰﾄﾞへｺﾋﾟｰします"), {QKeySequence::Copy});
    transparentCopyAction = menuItem(editMenu, QStringLiteral("透過ｺﾋﾟｰ(&T)"), QStringLiteral("transparentCopyAction"),
                                     QStringLiteral("実物大の透過PNGをｸﾘｯﾌﾟﾎﾞｰﾄﾞへｺﾋﾟｰします"),
                                     {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)});

    viewMenu = menuBar->addMenu(QStringLiteral("表示(&V)"));
    viewMenu->setObjectName(QStringLiteral("viewMenu"));
    // Ctrl+= is added for keyboards where plus is Shift with the equals key, so zooming in there
    // needs no Shift.
    zoomInAction = menuItem(viewMenu, QStringLiteral("拡大(&I)"), QStringLiteral("zoomInAction"),
                            QStringLiteral("印影を大きく表示します"), {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    zoomOutAction = menuItem(viewMenu, QStringLiteral("縮小(&O)"), QStringLiteral("zoomOutAction"),
                             QStringLiteral("印影を小さく表示します"), {QKeySequence::ZoomOut});
    actualPixelsAction = menuItem(viewMenu, QStringLiteral("等倍(&A)"), QStringLiteral("actualPixelsAction"),
                                  QStringLiteral("印影を1ﾄﾞｯﾄずつ表示します"), {QKeySequence(Qt::CTRL | Qt::Key_0)});
    realSizeAction = menuItem(viewMenu, QStringLiteral("実寸(&R)"), QStringLiteral("realSizeAction"),
                              QStringLiteral("印影を出力の直径の実物大で表示します"));

    helpMenu = menuBar->addMenu(QStringLiteral("ﾍﾙﾌﾟ(&H)"));
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    aboutAction = menuItem(helpMenu, QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報(&A)..."), QStringLiteral("aboutAction"),
                           QStringLiteral("ﾌﾟﾛｸﾞﾗﾑの情報を表示します"));
}

void MainWindowUi::setupUi(QMainWindow *window, seal::SealDocument &document) {
    window->setAttribute(Qt::WA_AlwaysShowToolTips); // also while another window is active
    // The icon is the application's (set once at start).
    window->setFont(windowFont());
    setupMenus(window, document);

    auto *client = new QWidget(window);
    // With no margins or spacing, the bars and the seal box touch each other and the window's
    // edges. Only the scroll area is added with a stretch, so it takes up the height the two bars
    // leave.
    auto *column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    window->setCentralWidget(client);

    setupDateBar(client, column);
    setupSealBox(client, column, document);
    statusBar = new StatusPanels(client);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    column->addWidget(statusBar);
    // Has to stay last: it refers to the date bar's controls, the seal view and the controls below
    // it, all of which must exist by now.
    setupFocusAndHints();
}

void MainWindowUi::setupDateBar(QWidget *client, QVBoxLayout *column) {
    dateBar = new QFrame(client);
    dateBar->setObjectName(QStringLiteral("dateBar"));
    dateBar->setFrameStyle(QFrame::Panel | QFrame::Raised);
    dateBar->setLineWidth(1);
    // The controls in the bar are placed by hand, not by a layout, so nothing would make the bar
    // grow for them. The lowest edge is the button's, at 4 + 23 = 27, which fits in 30.
    dateBar->setFixedHeight(30);
    column->addWidget(dateBar);

    dateEdit = makeEdit(dateBar, QStringLiteral("dateEdit"), QStringLiteral("Edit1"), {5, 4, 68, 20});
    // The field's inner margin goes, so that a four-digit date fits it whole.
    dateEdit->setTextMargins(-2, 0, -2, 0);
    stampDateButton = place(new QPushButton(QStringLiteral("日付記録"), dateBar), QStringLiteral("stampDateButton"), 80, 4, 57, 23);
    // The three controls stand in a row with gaps of 7: the field ends at 5 + 68 = 73 and the
    // button starts at 80, the button ends at 137 and this box starts at 144.
    dateStyleBox = place(new QComboBox(dateBar), QStringLiteral("dateStyleBox"), 144, 4, 113, 20);
    dateStyleBox->setEditable(true);
    // By default an editable box adds the typed text to its list on Enter; the list is to hold
    // just the items from styleItemTexts().
    dateStyleBox->setInsertPolicy(QComboBox::NoInsert);
    dateStyleBox->setCompleter(nullptr); // typing never picks an item
    dateStyleBox->setMaxVisibleItems(8);
    // The box does not take ownership of a delegate, so the delegate gets the box as its parent.
    // With rows of 12 pixels, the eight visible ones take 96.
    dateStyleBox->setItemDelegate(new FixedHeightDelegate(12, dateStyleBox));
    dateStyleBox->addItems(datetext::styleItemTexts());
    // Adding items to an empty box selects the first one, so the selection is cleared here. This
    // also clears the edit text, which is why setEditText() has to follow it.
    dateStyleBox->setCurrentIndex(-1);
    dateStyleBox->setEditText(QStringLiteral("ComboBox1"));
}

void MainWindowUi::setupSealBox(QWidget *client, QVBoxLayout *column, seal::SealDocument &document) {
    scrollArea = new QScrollArea(client);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    scrollArea->setBackgroundRole(QPalette::Base);
    // Base paints the scroll area's background and Window is the role the content widget fills
    // itself with, so both are set; otherwise a dark system theme would show through around the
    // seal.
    QPalette white = scrollArea->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Window, Qt::white);
    scrollArea->setPalette(white);
    column->addWidget(scrollArea, 1);

    // The scroll range reaches the right-most and lowest control edges.
    auto *content = scrollContent = new QWidget;
    content->setObjectName(QStringLiteral("scrollContent"));
    // Follows from the controls placed below the seal: the right-most edge is 165 + 97 = 262 and
    // the lowest is the check box's, 288 + 17 = 305. Moving or adding a control past these edges
    // means changing this size too, as setZoom() also computes from it.
    m_contentSize = QSize(262, 305);
    content->setFixedSize(m_contentSize);
    content->setAutoFillBackground(true);
    content->setPalette(white);
    // The scroll area takes ownership of the content, which was created without a parent. It
    // leaves the content at its fixed size and scrolls when the viewport is smaller.
    scrollArea->setWidget(content);

    // One pixel above the origin: the picture's top row is never seen.
    sealView = new SealView(document, content);
    sealView->setObjectName(QStringLiteral("sealView"));
    sealView->move(0, -1);
    sealView->setFocusPolicy(Qt::NoFocus);
    setupControlsBelowSeal(content);
}

void MainWindowUi::setupControlsBelowSeal(QWidget *content) {
    copyButton = place(new QToolButton(content), QStringLiteral("copyButton"), 165, 240, 97, 25);
    copyButton->setText(QStringLiteral("ｸﾘｯﾌﾟﾎﾞｰﾄﾞへ"));
    copyButton->setIcon(copyGlyph());
    copyButton->setIconSize(QSize(20, 20));
    copyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Not a Tab stop, which is why this button has no place in the chain in setupFocusAndHints().
    copyButton->setFocusPolicy(Qt::NoFocus);

    upperTextEdit = makeEdit(content, QStringLiteral("upperTextEdit"), QStringLiteral("Edit2"), {5, 240, 89, 20});
    {
        QPalette p = upperTextEdit->palette();
        p.setColor(QPalette::Text, Qt::black);
        upperTextEdit->setPalette(p);
        upperTextEdit->setFont(windowFont());
    }
    stampUpperButton = place(new QPushButton(QStringLiteral("上文字記録"), content), QStringLiteral("stampUpperButton"), 95, 240, 70, 23);
    lowerTextEdit = makeEdit(content, QStringLiteral("lowerTextEdit"), QStringLiteral("Edit3"), {5, 264, 89, 20});
    stampLowerButton = place(new QPushButton(QStringLiteral("下文字記録"), content), QStringLiteral("stampLowerButton"), 95, 264, 70, 23);
    zeroSuppressBox = place(new QCheckBox(QStringLiteral(".09→. 9とする"), content), QStringLiteral("zeroSuppressBox"), 8, 288, 129, 17);
    zeroSuppressBox->setChecked(true);
    saveButton = place(new QPushButton(QStringLiteral("ﾌｧｲﾙに保存"), content), QStringLiteral("saveButton"), 165, 264, 97, 23);

    // Remembers where each control stands before any zoom, for setZoom() to shift from. A new
    // control below the seal has to be listed here as well, or it would stay in place while the
    // seal grows over it.
    for (QWidget *w : std::initializer_list<QWidget *>{copyButton, upperTextEdit, stampUpperButton, lowerTextEdit,
                                                       stampLowerButton, zeroSuppressBox, saveButton})
        m_belowSeal.emplace_back(w, w->geometry());
}

void MainWindowUi::setupFocusAndHints() {
    for (QPushButton *b : {stampDateButton, stampUpperButton, stampLowerButton, saveButton}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    // The scroll area holds the focus at first (no text field has the caret)
    // but is no stop of its own: Tab goes on to its first control, and after
    // the save button to the bar above.
    scrollArea->setFocusPolicy(Qt::ClickFocus);
    QWidget *const chain[] = {scrollArea, upperTextEdit, stampUpperButton, lowerTextEdit, stampLowerButton,
                              zeroSuppressBox, saveButton, dateEdit, stampDateButton, dateStyleBox};
    // Each call puts the second widget right after the first, so the pairs have to be linked from
    // the front of the chain to its end; in another order, later calls would break up earlier
    // links.
    for (size_t i = 1; i < std::size(chain); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    // If the window is not yet shown, the request is remembered and takes effect once the window
    // becomes active.
    scrollArea->setFocus();

    const QString dateCount = QStringLiteral("半角2,4,6,8,10文字、漢字１から５文字");
    const QString pressIfOk = QStringLiteral("左の入力でよければ押してください");
    // Each text is one string with two parts around a "|", and it is handed to HintRouter whole.
    // Keep the separator when changing a text.
    const std::pair<QWidget *, QString> hints[] = {
        {dateEdit, QStringLiteral("０をｽﾍﾟｰｽにするなど、日付を修正できます|00. 9.30 2000.09.30 H12. 9.30 R8.12.16など")},
        {stampDateButton, QStringLiteral("ここを押すと、日付が記録できます|左の日付でよければ押下してください")},
        {sealView, QStringLiteral("マウスをボタンを押したまま移動させると手書きサインも記録できます|日付などを記録後、記録ください")},
        {copyButton, QStringLiteral("ここを押すとクリップボードへ貼り付けます|Excel,Wordで貼り付けを実行します")},
        {upperTextEdit, QStringLiteral("上文字入力|") + dateCount},
        {stampUpperButton, QStringLiteral("ここを押すと、上文字位置に入力文字を記録できます|") + pressIfOk},
        {lowerTextEdit, QStringLiteral("下文字入力|") + dateCount},
        {stampLowerButton, QStringLiteral("ここを押すと、下文字位置に入力文字を記録できます|") + pressIfOk},
        {saveButton, QStringLiteral("ここを押すとファイルとして保存できます|OutLookExpressの添付ファイルとして利用できます")},
    };
    for (const auto &[widget, hint] : hints) {
        HintRouter::setHint(widget, hint);
        // Shows the tip for 2.5 seconds; without this Qt derives the time from the length of the
        // text.
        widget->setToolTipDuration(2500);
    }
}

// The view is zoomed first, because its new size decides everything after it. If it ends up 100
// pixels taller than the picture, the controls move down by 100 and the content becomes 405 high.
// When it is smaller than the picture the growth is negative, and the controls move up.
void MainWindowUi::setZoom(double zoom) {
    sealView->setZoom(zoom);
    const QSize grown = sealView->size() - QSize(seal::kPictureSize, seal::kPictureSize);
    // Shifts from the recorded geometry, not from the current one, so repeated zooming does not
    // add up. Only the height counts: the controls keep their horizontal place.
    for (const auto &[widget, placed] : m_belowSeal)
        widget->setGeometry(placed.translated(0, grown.height()));
    // The width never falls below that of the controls: a view 120 wide leaves the content at 262,
    // while one 400 wide makes it 400.
    scrollContent->setFixedSize(std::max(m_contentSize.width(), sealView->width()), m_contentSize.height() + grown.height());
}
