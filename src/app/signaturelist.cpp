#include "signaturelist.h"

#include "cli/signaturewords.h"

#include <QAction>
#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using pdfstamp::SignatureChange;
using pdfstamp::SignatureCheck;

constexpr int kSignatureRole = Qt::UserRole;
constexpr int kChangeRole = Qt::UserRole + 1;

// Red says it does not hold; this says there is something to look at.
const QColor kBroken(Qt::red);
const QColor kLook(176, 96, 0);

QString when(const QDateTime &t) {
    return t.isValid() ? QLocale::c().toString(t.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("なし");
}

// How far a kind of change goes: the column shows the farthest.
int reach(SignatureChange::Kind kind) {
    switch (kind) {
    case SignatureChange::Kind::Signature: return 0;
    case SignatureChange::Kind::FormValue: return 1;
    case SignatureChange::Kind::Annotation: return 2;
    case SignatureChange::Kind::Other: break;
    }
    return 3;
}

} // namespace

SignatureList::SignatureList(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signaturePanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("signatureList"));
    m_tree->setColumnCount(ColumnCount);
    m_tree->setHeaderLabels({QStringLiteral("判定"), QStringLiteral("署名者"), QStringLiteral("日時"), QStringLiteral("時刻認証"),
                             QStringLiteral("署名"), QStringLiteral("種類"), QStringLiteral("署名の後"), QStringLiteral("印影")});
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
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(m_signedVersion, &QPushButton::clicked, signedVersion, &QAction::trigger);
    connect(m_trust, &QPushButton::clicked, trust, &QAction::trigger);
    connect(signedVersion, &QAction::enabledChanged, m_signedVersion, &QWidget::setEnabled);
    connect(signedVersion, &QAction::triggered, this, [this] {
        if (const int signature = currentSignature(); signature >= 0)
            emit signedVersionRequested(signature);
    });
    connect(trust, &QAction::triggered, this, &SignatureList::trustRequested);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        updateButtons();
        chosen(item);
    });
    updateButtons();
}

QString SignatureList::timeStampText(const SignatureCheck &c) {
    if (!c.hasTimeStamp)
        return QStringLiteral("なし");
    if (!c.timeStampHolds)
        return QStringLiteral("使えません");
    if (!c.timeStampTrusted)
        return QStringLiteral("信頼できない");
    return when(c.timeStamp);
}

QString SignatureList::stateText(const SignatureCheck &c) {
    return !c.valid    ? QStringLiteral("壊れている")
           : c.trusted ? QStringLiteral("正しい・信頼できる")
                       : QStringLiteral("正しい・信頼できない");
}

QString SignatureList::kindText(const SignatureCheck &c) {
    // 「証明の署名（…）」 as 「証明（…）」, which the column's heading already says.
    QString words = cli::kindWords(c);
    if (const qsizetype at = words.indexOf(QStringLiteral("の署名")); at >= 0)
        words.remove(at, 3);
    return words;
}

QString SignatureList::afterText(const SignatureCheck &c) {
    if (!c.valid)
        return QStringLiteral("―");
    if (c.changes.empty())
        return QStringLiteral("変更なし");
    if (cli::onlySignaturesAfter(c))
        return QStringLiteral("署名・時刻認証・検証情報の追加だけ");
    const auto farthest = std::max_element(c.changes.begin(), c.changes.end(), [](const SignatureChange &a, const SignatureChange &b) {
        return reach(a.kind) < reach(b.kind);
    });
    return cli::changeHeading(farthest->kind);
}

QString SignatureList::verdictText(SignatureCheck::Verdict verdict) { return cli::verdictWords(verdict); }

void SignatureList::setChecks(std::vector<SignatureCheck> checks) {
    m_checks = std::move(checks);
    fill();
}

void SignatureList::setProblem(const QString &problem) {
    m_checks.clear();
    fill();
    auto *item = new QTreeWidgetItem(m_tree, {QStringLiteral("（確かめられません）")});
    item->setData(0, kSignatureRole, -1);
    item->setToolTip(0, problem);
}

void SignatureList::setChecking() {
    m_checks.clear();
    fill();
    auto *item = new QTreeWidgetItem(m_tree, {QStringLiteral("確認中…")});
    item->setData(0, kSignatureRole, -1);
    item->setToolTip(0, QStringLiteral("署名を確認しています（証明書の失効をインターネットで問い合わせるため、時間がかかることがあります）"));
}

void SignatureList::setTrustOffered(bool offered) {
    m_trust->setVisible(offered);
    findChild<QAction *>(QStringLiteral("trustedCertificatesAction"))->setVisible(offered);
}

bool SignatureList::isEmpty() const { return m_tree->topLevelItemCount() == 0; }

int SignatureList::currentSignature() const {
    const QTreeWidgetItem *item = m_tree->currentItem();
    if (!item)
        return -1;
    const int signature = item->data(0, kSignatureRole).toInt();
    return signature >= 0 && size_t(signature) < m_checks.size() ? signature : -1;
}

void SignatureList::fill() {
    const QSignalBlocker quiet(m_tree);
    m_tree->clear();
    for (size_t i = 0; i < m_checks.size(); ++i) {
        const SignatureCheck &c = m_checks[i];
        const SignatureCheck::Verdict verdict = c.verdict();
        auto *item = new QTreeWidgetItem(m_tree, {verdictText(verdict), c.signer.isEmpty() ? QStringLiteral("（不明）") : c.signer,
                                                  when(c.signedAt), timeStampText(c), stateText(c), kindText(c), afterText(c),
                                                  c.ours ? QStringLiteral("SEALDAY") : QStringLiteral("ほかのソフト")});
        item->setData(0, kSignatureRole, int(i));
        const QString report = cli::signatureReport(int(i) + 1, c).join(QLatin1Char('\n'));
        for (int column = 0; column < ColumnCount; ++column)
            item->setToolTip(column, report);
        if (!c.valid)
            item->setForeground(State, QBrush(kBroken));
        if (c.hasTimeStamp && (!c.timeStampHolds || !c.timeStampTrusted))
            item->setForeground(TimeStamp, QBrush(c.timeStampHolds ? kLook : kBroken));
        if (verdict != SignatureCheck::Verdict::Holds) {
            const QBrush brush(verdict == SignatureCheck::Verdict::Broken ? kBroken : kLook);
            item->setForeground(Verdict, brush);
            if (!c.changes.empty() && !cli::onlySignaturesAfter(c))
                item->setForeground(After, brush);
        }
        if (!c.valid)
            continue; // what it covers cannot be compared: --verify lists nothing after it either
        for (size_t j = 0; j < c.changes.size(); ++j) {
            const SignatureChange &change = c.changes[j];
            QString text = cli::changeWords(change);
            if (change.page >= 0)
                text += QStringLiteral("（%1 ページ）").arg(change.page + 1);
            auto *child = new QTreeWidgetItem(item, {text});
            child->setFirstColumnSpanned(true);
            child->setData(0, kSignatureRole, int(i));
            child->setData(0, kChangeRole, int(j));
            child->setToolTip(0, text);
            if (change.forbidden || change.kind == SignatureChange::Kind::Other)
                child->setForeground(0, QBrush(kBroken));
            else if (change.kind != SignatureChange::Kind::Signature || change.coversContent)
                child->setForeground(0, QBrush(kLook));
        }
    }
    m_tree->expandAll();
    updateButtons();
}

void SignatureList::chosen(QTreeWidgetItem *item) {
    if (!item)
        return;
    const int signature = item->data(0, kSignatureRole).toInt();
    if (signature < 0 || size_t(signature) >= m_checks.size())
        return;
    const SignatureCheck &c = m_checks[size_t(signature)];
    const QVariant change = item->data(0, kChangeRole);
    if (!change.isValid()) {
        if (c.page >= 0)
            emit placeChosen(c.page, {});
        return;
    }
    const SignatureChange &changed = c.changes.at(size_t(change.toInt()));
    if (changed.page >= 0)
        emit placeChosen(changed.page, changed.boxMm);
}

void SignatureList::updateButtons() {
    const int signature = currentSignature();
    auto *signedVersion = findChild<QAction *>(QStringLiteral("signedVersionAction"));
    signedVersion->setEnabled(signature >= 0 && m_checks[size_t(signature)].signedLength > 0);
}
