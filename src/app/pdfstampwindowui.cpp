/*
 * Builds the window from top to bottom as a tool bar, a splitter with the pages and lists, and a
 * row of controls, then joins them by signals. buildToolBar must run before buildBottomRow, whose
 * save button copies and triggers m_saveAction, and connectControls needs the widgets of all
 * three. After that, updateList and showSelectedInList carry the document's seals and the pages'
 * selection to the list, while listSelected carries the user's choice back. makeReadOnly works on
 * the finished widgets, finding some of them by object name.
 */
#include "pdfstampwindow.h"

#include "pdfpageview.h"
#include "pdfrenderer.h"
#include "signaturelist.h"
#include "stamplistmodel.h"
#include "undoactions.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QScopedValueRollback>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>


// The window's widgets: how they are built and connected, and the list of
// seals beside the pages.

namespace {

// The controls under the pages in two parts: side by side where the window
// is wide enough for both, else one above the other, so that on a small or
// scaled screen every control stays whole and the window still fits.
class WrappingRow : public QWidget {
public:
    explicit WrappingRow(QWidget *parent) : QWidget(parent), m_row(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
        // The parts carry no margins of their own, so the width sums below need to count only the
        // row's. Adding them to m_row also gives it their ownership.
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
        // The wider part and not the sum, even while both stand side by side: with parts of 300
        // and 250 and margins of 6 and 6 this gives 312. Asking for the sum would keep the window
        // too wide ever to reach the stacked layout.
        const QMargins margins = m_row->contentsMargins();
        return {std::max(m_first->minimumSize().width(), m_second->minimumSize().width()) + margins.left() + margins.right(),
                m_row->minimumSize().height()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        const QMargins margins = m_row->contentsMargins();
        // With parts preferring 350 and 400, a spacing of 6 and margins of 6 and 6, one row needs
        // 768: at 768 they stand side by side, at 767 one above the other. spacing() can be
        // negative when no single value is set, hence the max.
        const int oneRow = m_first->sizeHint().width() + std::max(0, m_row->spacing()) + m_second->sizeHint().width() +
                           margins.left() + margins.right();
        const auto direction = width() >= oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // Set only on a change, as setting the direction lays the row out anew.
        if (m_row->direction() != direction)
            m_row->setDirection(direction);
    }

private:
    QBoxLayout *m_row;
    QHBoxLayout *m_first = new QHBoxLayout;
    QHBoxLayout *m_second = new QHBoxLayout;
};

} // namespace

PdfStampWindow::ToolBarActions PdfStampWindow::buildToolBar(QVBoxLayout *layout) {
    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("pdfToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(bar);

    // Adds to the bar at once, so the order of the calls below, with the page box and separators
    // between them, is the order on screen. The object names are also how makeReadOnly finds some
    // of these actions.
    auto action = [&](const QString &text, const QString &name, QKeySequence keys = {}) {
        auto *a = new QAction(text, this);
        a->setObjectName(name);
        if (!keys.isEmpty())
            a->setShortcut(keys);
        bar->addAction(a);
        return a;
    };
    ToolBarActions made;
    // References into the struct returned: each assignment below fills a field for
    // connectControls, and none may be read before it.
    QAction *&previous = made.previous;
    QAction *&next = made.next;
    QAction *&zoomIn = made.zoomIn;
    QAction *&zoomOut = made.zoomOut;
    QAction *&fit = made.fit;
    previous = action(QStringLiteral("前のページ"), QStringLiteral("previousPageAction"), QKeySequence(Qt::CTRL | Qt::Key_PageUp));
    m_pageBox = new QSpinBox(this);
    m_pageBox->setObjectName(QStringLiteral("pageBox"));
    // The value changes when the entry is finished, not at each key: typing 12 does not go to page
    // 1 on the way.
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
    // Two key combinations, which the helper above cannot take, so redo is made without one and
    // gets both here.
    redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    QUndoStack *steps = &m_document->undoStack();
    followUndo(undo, *steps);
    followRedo(redo, *steps);
    connect(undo, &QAction::triggered, steps, &QUndoStack::undo);
    connect(redo, &QAction::triggered, steps, &QUndoStack::redo);
    m_deleteAction = action(QStringLiteral("削除"), QStringLiteral("deletePlacementAction"));
    m_lastPlaceAction = action(QStringLiteral("前回の位置"), QStringLiteral("lastPlaceAction"), QKeySequence(Qt::CTRL | Qt::Key_L));
    m_lastPlaceAction->setToolTip(QStringLiteral("この大きさのページに前回押した位置に、印影を置きます (Ctrl+L)"));
    // Saving and closing stay in sight below the pages however narrow the window.
    m_saveAction = new QAction(QStringLiteral("保存(&S)..."), this);
    m_saveAction->setObjectName(QStringLiteral("pdfSaveAction"));
    m_saveAction->setShortcut(QKeySequence::Save);
    // The action is on no tool bar, so the window itself must hold it for its shortcut to work.
    addAction(m_saveAction);
    return made;
}

void PdfStampWindow::buildPageArea(QVBoxLayout *layout) {
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("pdfScrollArea"));
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_view = new PdfPageView;
    // The scroll area takes ownership of the view, which is made without a parent for that reason.
    m_scroll->setWidget(m_view);
    // Beside the pages: every seal on them, the document's and the new.
    m_stampRows = new StampListModel(*m_document, this);
    m_stampList = new QTreeView(this);
    m_stampList->setObjectName(QStringLiteral("stampList"));
    m_stampList->setModel(m_stampRows);
    m_stampList->setRootIsDecorated(false);
    m_stampList->setAllColumnsShowFocus(true);
    m_stampList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_stampList->header()->setStretchLastSection(false); // a stretched column keeps a width of its own
    // Under them, the document's signatures: who, when, whether they hold.
    m_signatures = new SignatureList(this);
    // The certificates are kept through openSettings, which showTrustedCertificates calls when
    // they change; without it there is nowhere to write them, so the list does not offer them.
    m_signatures->setTrustOffered(bool(m_dialogs.openSettings));
    // Stays hidden until showSignatures has something to list.
    m_signatures->hide();
    auto *lists = new QSplitter(Qt::Vertical, this);
    lists->addWidget(m_stampList);
    lists->addWidget(m_signatures);
    auto *split = new QSplitter(this);
    // fitLists finds the splitter by this name and does nothing when there is none.
    split->setObjectName(QStringLiteral("pdfSplitter"));
    split->addWidget(m_scroll);
    split->addWidget(lists);
    // Extra width goes to the pages, and they cannot be dragged shut; the lists can.
    split->setStretchFactor(0, 1);
    split->setCollapsible(0, false);
    // From the first drag on, fitLists leaves the widths to the user. It blocks the splitter's
    // signals while setting sizes itself, so its own changes never set this flag.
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
    // With a single entry there is nothing to choose yet.
    m_sealChoice->setEnabled(false);
    sealLabel->setBuddy(m_sealChoice);
    bottom->addWidget(sealLabel);
    bottom->addWidget(m_sealChoice);
    auto *authorLabel = new QLabel(QStringLiteral("押した人(&N):"), this);
    // The author's name starts as the first source's, so the document must already have a source
    // when this row is built.
    m_authorEdit = new QLineEdit(m_document->sources().front().seal.author, this);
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
    // A disabled box keeps its tick, so it is cleared as well. When signing is switched off again
    // the box comes back enabled but unticked.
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
    // A dialog's push buttons are auto-default unless told otherwise, and Enter in the author's
    // field would then press one of them.
    saveButton->setAutoDefault(false);
    closeButton->setAutoDefault(false);
    // The button follows the action and its click triggers it, so code that allows or forbids
    // saving has to set only m_saveAction, and the button and the shortcut take the same path into
    // save().
    connect(m_saveAction, &QAction::enabledChanged, saveButton, &QWidget::setEnabled);
    connect(saveButton, &QPushButton::clicked, m_saveAction, &QAction::trigger);
    // Closing a visible QDialog calls reject(), so this button, the title bar and Esc all meet the
    // window's own override.
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
}

void PdfStampWindow::connectControls(const ToolBarActions &actions) {
    // The reverse of the sum in requestVisiblePages: a zoom of 4 pixels per mm on a screen of
    // ratio 2 is asked for as 4 × 25.4 × 2 = 203.2 dpi, and 203.2 / 25.4 / 2 gives 4 again. The
    // image is thus kept with the zoom it was drawn for, and one that arrives after a further zoom
    // is seen as outdated and asked for again.
    connect(m_renderer, &PdfRenderer::rendered, this, [this](int page, double dpi, const QImage &image) {
        m_view->setPageImage(page, dpi / 25.4 / devicePixelRatioF(), image);
    });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        requestVisiblePages();
        // Without the blocker the new number would call showPage, which would pull the pages to
        // the top of that page in the middle of the user's scrolling.
        const QSignalBlocker quiet(m_pageBox);
        m_pageBox->setValue(currentPage() + 1);
    });
    // The box counts from 1, the pages from 0.
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int page) {
        showPage(page - 1);
        updateControls();
    });
    // No check for the first or last page is needed here: showPage ignores a number outside the
    // document.
    connect(actions.previous, &QAction::triggered, this, [this] { showPage(currentPage() - 1); });
    connect(actions.next, &QAction::triggered, this, [this] { showPage(currentPage() + 1); });
    // The two factors are each other's inverse, 1.25 × 0.8 = 1, so a step out takes back a step
    // in.
    connect(actions.zoomIn, &QAction::triggered, this, [this] { zoomBy(1.25); });
    connect(actions.zoomOut, &QAction::triggered, this, [this] { zoomBy(0.8); });
    connect(actions.fit, &QAction::triggered, this, &PdfStampWindow::fitWidth);
    connect(m_deleteAction, &QAction::triggered, this, [this] {
        // A negative index means that no seal is selected.
        if (m_view->selected() >= 0)
            deletePlacement(m_view->selected());
    });
    connect(m_saveAction, &QAction::triggered, this, &PdfStampWindow::save);
    // The selection model belongs to the model set in buildPageArea. Setting another model on the
    // list would replace it and leave this connection behind.
    connect(m_stampList->selectionModel(), &QItemSelectionModel::currentChanged, this, &PdfStampWindow::listSelected);
    connect(m_signatures, &SignatureList::placeChosen, this, &PdfStampWindow::showPlace);
    connect(m_signatures, &SignatureList::signedVersionRequested, this, &PdfStampWindow::showSignedVersion);
    connect(m_signatures, &SignatureList::trustRequested, this, &PdfStampWindow::showTrustedCertificates);
    connect(m_view, &PdfPageView::selectionChanged, this, [this] {
        showSelectedInList();
        updateControls();
    });
    connect(m_authorEdit, &QLineEdit::textChanged, m_document.get(), &PdfStampingDocument::setAuthor);
    connect(m_sealChoice, &QComboBox::currentIndexChanged, this, &PdfStampWindow::sealChosen);
    connect(m_lastPlaceAction, &QAction::triggered, this, &PdfStampWindow::placeAgain);
    connect(m_view, &PdfPageView::placeRequested, this, &PdfStampWindow::place);
    connect(m_view, &PdfPageView::moveRequested, this, &PdfStampWindow::movePlacement);
    connect(m_view, &PdfPageView::deleteRequested, this, &PdfStampWindow::deletePlacement);
    connect(m_view, &PdfPageView::zoomRequested, this, &PdfStampWindow::zoomAt);
}

void PdfStampWindow::updateList() {
    // The rows come first, because the selection is looked up among them. The widths come last,
    // because a hidden column is not counted in them.
    m_stampRows->refresh();
    showSelectedInList();
    // The signature's column only where a seal is a signature.
    m_stampList->setColumnHidden(StampListModel::Signature, !m_stampRows->hasSignedSeals());
    if (m_fitted)
        fitLists();
}

void PdfStampWindow::showSelectedInList() {
    const int selected = m_view->selected();
    // An invalid index has row -1, so nothing selected on either side also counts as equal. This
    // ends the round trip too: after a click in the list, the pages report a selection the list
    // already has.
    if (selected == m_stampList->currentIndex().row())
        return;
    // Shown, not chosen: the pages are where it is already.
    const QScopedValueRollback showing(m_showingSelection, true);
    // An index without a row clears the list. clear() drops the current index along with the
    // highlight, so the next comparison starts from -1.
    if (selected >= 0 && selected < m_stampRows->rowCount())
        m_stampList->setCurrentIndex(m_stampRows->index(selected, 0));
    else
        m_stampList->selectionModel()->clear();
}

void PdfStampWindow::listSelected(const QModelIndex &current) {
    if (m_showingSelection || !current.isValid())
        return;
    // A row, the view's selection and a position in allPlacements() are the same number, so the
    // model has to keep its rows in the document's order.
    const int index = current.row();
    m_view->setSelected(index);
    const QPoint at = m_view->pointOf(m_document->allPlacements().at(size_t(index)));
    // The same margins as in showPlace: a seal already in the middle third of the viewport leaves
    // the pages where they are.
    m_scroll->ensureVisible(at.x(), at.y(), m_scroll->viewport()->width() / 3, m_scroll->viewport()->height() / 3);
    requestVisiblePages();
}

// What a signed revision's window leaves out: everything that places or saves.
void PdfStampWindow::makeReadOnly() {
    // The names must match those given in buildToolBar, as the result of the search is used
    // without a test for null.
    for (const char *name : {"pdfUndoAction", "pdfRedoAction", "deletePlacementAction", "lastPlaceAction"}) {
        auto *action = findChild<QAction *>(QLatin1String(name));
        action->setEnabled(false);
        action->setVisible(false);
    }
    // This also disables the save button through enabledChanged, and the shortcut no longer starts
    // a save.
    m_saveAction->setEnabled(false);
    for (QWidget *control : std::initializer_list<QWidget *>{m_sealChoice, m_authorEdit, m_flatten, m_sign,
                                                            findChild<QPushButton *>(QStringLiteral("pdfSaveButton"))})
        control->hide();
    // The captions have no members of their own; their buddies tell which ones belong to the
    // hidden fields. The other labels, such as the page count and the status, stay.
    for (QLabel *label : findChildren<QLabel *>())
        if (label->buddy() == m_sealChoice || label->buddy() == m_authorEdit)
            label->hide();
    m_status->setText(QStringLiteral("署名したときの文書です（読み取り専用）。押印も保存もできません"));
}
