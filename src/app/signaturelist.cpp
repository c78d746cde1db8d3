/*
 * Lays out a tree of signatures above two buttons and turns the user's choices into signals. Each
 * button only triggers its action, which the tree's context menu offers as well, so both ways run
 * the same code. New contents reach the tree as a reset of its model, after which the buttons are
 * set again. Moving to another row sets them too and reports the page to look at.
 */
#include "signaturelist.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

SignatureList::SignatureList(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signaturePanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_rows = new SignatureListModel(this);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("signatureList"));
    m_tree->setModel(m_rows);
    m_tree->setAllColumnsShowFocus(true);
    m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_tree->header()->setStretchLastSection(false);
    layout->addWidget(m_tree, 1);

    auto *signedVersion = new QAction(QStringLiteral("署名した版を表示"), this);
    signedVersion->setObjectName(QStringLiteral("signedVersionAction"));
    signedVersion->setToolTip(QStringLiteral("選んだ署名が署名したときの文書を、読み取り専用で開きます"));
    auto *trust = new QAction(QStringLiteral("信頼する証明書..."), this);
    trust->setObjectName(QStringLiteral("trustedCertificatesAction"));
    trust->setToolTip(QStringLiteral("システムの証明書に加えて信頼する証明書（会社の認証局など）を選びます"));
    m_tree->addAction(signedVersion);
    m_tree->addAction(trust);
    m_tree->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    m_signedVersion = new QPushButton(signedVersion->text(), this);
    m_signedVersion->setObjectName(QStringLiteral("signedVersionButton"));
    m_signedVersion->setToolTip(signedVersion->toolTip());
    m_trust = new QPushButton(trust->text(), this);
    m_trust->setObjectName(QStringLiteral("trustedCertificatesButton"));
    m_trust->setToolTip(trust->toolTip());
    for (QPushButton *button : {m_signedVersion, m_trust}) {
        // Inside a dialog, Enter would otherwise press one of these.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(m_signedVersion, &QPushButton::clicked, signedVersion, &QAction::trigger);
    connect(m_trust, &QPushButton::clicked, trust, &QAction::trigger);
    // Connected before updateButtons() runs below: an action starts out enabled, so disabling it
    // there is what greys the button as well.
    connect(signedVersion, &QAction::enabledChanged, m_signedVersion, &QWidget::setEnabled);
    connect(signedVersion, &QAction::triggered, this, [this] {
        if (const int signature = currentSignature(); signature >= 0)
            emit signedVersionRequested(signature);
    });
    connect(trust, &QAction::triggered, this, &SignatureList::trustRequested);
    // setModel() gives the tree its selection model, so this has to come after it; a later
    // setModel() would need the connection made again.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &index) {
        updateButtons();
        chosen(index);
    });
    updateButtons();
}

void SignatureList::setChecks(std::vector<pdfstamp::SignatureCheck> checks) {
    m_rows->setChecks(std::move(checks));
    // The reset drops the tree's open rows, its spans and its current row, and the last without a
    // currentChanged signal, so both calls are needed here.
    openChanges();
    updateButtons();
}

void SignatureList::setProblem(const QString &problem) {
    // The notice also empties checks(), so nothing of an earlier document stays behind.
    m_rows->setNotice(QStringLiteral("（確かめられません）"), problem);
    updateButtons();
}

void SignatureList::setChecking() {
    m_rows->setNotice(QStringLiteral("確認中…"),
                      QStringLiteral("署名を確認しています（証明書の失効をインターネットで問い合わせるため、時間がかかることがあります）"));
    updateButtons();
}

void SignatureList::setTrustOffered(bool offered) {
    m_trust->setVisible(offered);
    // Found by the name the constructor gives it; the two must change together.
    findChild<QAction *>(QStringLiteral("trustedCertificatesAction"))->setVisible(offered);
}

bool SignatureList::isEmpty() const { return m_rows->rowCount() == 0; }

int SignatureList::currentSignature() const { return m_rows->signatureAt(m_tree->currentIndex()); }

void SignatureList::openChanges() {
    for (int row = 0; row < m_rows->rowCount(); ++row) {
        const QModelIndex signature = m_rows->index(row, 0);
        // Spans belong to the view, not the model, and are set row by row under their parent.
        for (int change = 0; change < m_rows->rowCount(signature); ++change)
            m_tree->setFirstColumnSpanned(change, signature, true);
    }
    m_tree->expandAll();
}

void SignatureList::chosen(const QModelIndex &index) {
    const int signature = m_rows->signatureAt(index);
    if (signature < 0)
        return;
    const pdfstamp::SignatureCheck &c = m_rows->checks()[size_t(signature)];
    const int change = m_rows->changeAt(index);
    // Negative means the signature's own row, which has a page but passes an empty box.
    if (change < 0) {
        // Pages count from 0, so 0 is the first page and a negative number means there is nowhere
        // to go.
        if (c.page >= 0)
            emit placeChosen(c.page, {});
        return;
    }
    const pdfstamp::SignatureChange &changed = c.changes.at(size_t(change));
    if (changed.page >= 0)
        emit placeChosen(changed.page, changed.boxMm);
}

void SignatureList::updateButtons() {
    const int signature = currentSignature();
    auto *signedVersion = findChild<QAction *>(QStringLiteral("signedVersionAction"));
    // A signature number indexes checks() directly, as the model makes one row per check in the
    // same order. The sign is tested first because -1 would become a huge size_t.
    signedVersion->setEnabled(signature >= 0 && checks()[size_t(signature)].signedLength > 0);
}
