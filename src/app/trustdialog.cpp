/*
 * Shows the list of certificates the user trusts and edits a working copy of it. Adding and
 * removing change m_certificates and then call fill(), which rebuilds the whole tree from it.
 * Nothing is handed on until accept() passes the copy to the environment's `keep`. The
 * environment's functions may each be unset, and are tested before they are called.
 */
#include "trustdialog.h"

#include "platform/boxes.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A certificate file is a few kilobytes; a bundle of them, some hundred.
constexpr qint64 kMaxFileBytes = 1 << 20;

} // namespace

// Sets only the file question here; `describe` and `keep` are left for the caller to supply.
TrustDialog::Environment TrustDialog::Environment::standard() {
    Environment env;
    env.askCertificateFile = [](QWidget *parent) -> std::optional<QString> {
        const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("信頼する証明書を追加"), QString(),
                                                          QStringLiteral("証明書 (*.pem *.crt *.cer);;すべてのﾌｧｲﾙ (*)"));
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
    return env;
}

// m_opened copies the argument and m_certificates then moves from it. Members are initialised in
// the order they are declared, so m_opened must stay declared first, or it would copy an emptied
// vector.
TrustDialog::TrustDialog(std::vector<cli::TrustedCertificate> certificates, Environment environment, QWidget *parent)
    : QDialog(parent), m_env(std::move(environment)), m_opened(certificates), m_certificates(std::move(certificates)) {
    setObjectName(QStringLiteral("trustDialog"));
    setWindowTitle(QStringLiteral("信頼する証明書"));
    auto *layout = new QVBoxLayout(this);
    auto *about = new QLabel(QStringLiteral("署名と時刻認証は、システムが信頼する証明書と、ここにある証明書で確かめます"
                                            "（会社の認証局の証明書など）。"),
                             this);
    about->setWordWrap(true);
    layout->addWidget(about);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("trustList"));
    m_list->setHeaderLabels({QStringLiteral("発行先"), QStringLiteral("発行者"), QStringLiteral("有効期限")});
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(m_list, 1);

    auto *row = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("追加(&A)..."), this);
    add->setObjectName(QStringLiteral("addCertificateButton"));
    add->setToolTip(QStringLiteral("証明書のファイル（PEM か DER: .pem .crt .cer）を選びます"));
    m_remove = new QPushButton(QStringLiteral("削除(&D)"), this);
    m_remove->setObjectName(QStringLiteral("removeCertificateButton"));
    for (QPushButton *button : {add, m_remove}) {
        // Push buttons in a dialog are auto-default, so Enter could press one of these instead of
        // OK.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    row->addStretch(1);
    layout->addLayout(row);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    layout->addWidget(buttons);

    connect(add, &QPushButton::clicked, this, [this] {
        if (!m_env.askCertificateFile)
            return;
        if (const auto path = m_env.askCertificateFile(this))
            addFile(*path);
    });
    connect(m_remove, &QPushButton::clicked, this, &TrustDialog::removeCurrent);
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) { m_remove->setEnabled(item != nullptr); });
    connect(buttons, &QDialogButtonBox::accepted, this, &TrustDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TrustDialog::reject);
    fill();
    resize(std::max(sizeHint().width(), 560), 320);
}

// Each item carries its index into m_certificates, which removeCurrent() uses to erase. Any change
// to the vector must therefore be followed by fill(), or the indices point at the wrong
// certificates.
void TrustDialog::fill() {
    m_list->clear();
    for (size_t i = 0; i < m_certificates.size(); ++i) {
        const cli::TrustedCertificate &c = m_certificates[i];
        // Without `describe`, or when it can't read the certificate, the row shows the stored name
        // and leaves issuer and expiry empty.
        const auto facts = m_env.describe ? m_env.describe(c.pem.toLatin1()) : std::nullopt;
        auto *item = new QTreeWidgetItem(
            m_list, {facts ? facts->subject : c.name, facts ? facts->issuer : QString(),
                     facts && facts->notAfter.isValid() ? QLocale::c().toString(facts->notAfter.toLocalTime(), QStringLiteral("yyyy-MM-dd"))
                                                        : QString()});
        item->setData(0, Qt::UserRole, int(i));
        for (int column = 0; column < 3; ++column)
            item->setToolTip(column, c.name);
        // Compared as a moment in time, though the column shows only the local date: a certificate
        // that ran out earlier today is already red.
        if (facts && facts->notAfter.isValid() && facts->notAfter < QDateTime::currentDateTimeUtc())
            item->setForeground(2, QBrush(Qt::red));
    }
    // Set directly, because a list that is empty from the start has no change of current item to
    // signal.
    m_remove->setEnabled(m_list->currentItem() != nullptr);
}

// Takes all the new certificates of a file or none: each check comes before the insert, so an
// early return leaves the list as it was.
void TrustDialog::addFile(const QString &path) {
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        platform::showErrorBox(QStringLiteral("証明書のファイル %1 を開けません").arg(shown));
        return;
    }
    // Checked before readAll(), so a huge file picked by mistake is not loaded into memory.
    // Exactly 1048576 bytes still pass.
    if (file.size() > kMaxFileBytes) {
        platform::showErrorBox(QStringLiteral("%1 は証明書のファイルにしては大きすぎます").arg(shown));
        return;
    }
    std::vector<cli::TrustedCertificate> found = cli::certificatesInFile(file.readAll(), path);
    if (found.empty()) {
        platform::showErrorBox(QStringLiteral("%1 には証明書がありません（PEM か DER の証明書を選んでください）").arg(shown));
        return;
    }
    // Sameness is by PEM text. Dropping those already kept comes before the limit is checked, so
    // they do not count twice.
    std::erase_if(found, [this](const cli::TrustedCertificate &c) {
        return std::any_of(m_certificates.begin(), m_certificates.end(),
                           [&](const cli::TrustedCertificate &kept) { return kept.pem == c.pem; });
    });
    if (found.empty()) {
        platform::showMessageBox(QStringLiteral("%1 の証明書は既に信頼する証明書にあります").arg(shown));
        return;
    }
    for (const cli::TrustedCertificate &c : found) {
        // One certificate that is too long or can't be described turns down the whole file.
        if (c.pem.size() > cli::kMaxCertificatePemChars || (m_env.describe && !m_env.describe(c.pem.toLatin1()))) {
            platform::showErrorBox(QStringLiteral("%1 の証明書を読めません").arg(shown));
            return;
        }
    }
    if (m_certificates.size() + found.size() > size_t(cli::kMaxTrustedCertificates)) {
        platform::showErrorBox(QStringLiteral("信頼する証明書は %1 個までです").arg(cli::kMaxTrustedCertificates));
        return;
    }
    m_certificates.insert(m_certificates.end(), found.begin(), found.end());
    fill();
    // The new ones were appended, so the last row is the last one added.
    m_list->setCurrentItem(m_list->topLevelItem(m_list->topLevelItemCount() - 1));
}

void TrustDialog::removeCurrent() {
    const QTreeWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    // Read before fill(), which deletes the item.
    const int index = item->data(0, Qt::UserRole).toInt();
    m_certificates.erase(m_certificates.begin() + index);
    fill();
    // The selection stays at the same place, or moves to the new last row: removing index 2 of
    // three leaves two, and min(2, 1) selects index 1.
    if (m_list->topLevelItemCount())
        m_list->setCurrentItem(m_list->topLevelItem(std::min(index, m_list->topLevelItemCount() - 1)));
}

// Reached from the OK button. An unchanged list, or an environment without `keep`, closes the
// dialog without saving anything.
void TrustDialog::accept() {
    // A list that could not be kept stays here, to be kept again or given up.
    if (changed() && m_env.keep && !m_env.keep(m_certificates))
        return;
    QDialog::accept();
}
