/*
 * Lets the user pick one of three kinds of signing key and an optional time-stamp authority, and
 * turns that choice to and from its settings text. The constructor fills the widgets from the last
 * choice, builds the token and store rows through helpers, and connects signals only once all
 * widgets exist. From then on every edit or switch runs updateButtons(), which decides what is
 * enabled, and choice() reads the widgets back. Paths are shown with native separators and
 * returned with forward ones.
 */
#include "signingdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QLineEdit *pathEdit(const QString &name, const QString &text, QWidget *parent) {
    auto *edit = new QLineEdit(QDir::toNativeSeparators(text), parent);
    edit->setObjectName(name);
    edit->setMinimumWidth(320);
    return edit;
}

// Strict parsing refuses malformed text instead of repairing it. A bare host name has no scheme
// and "http:" has no host, so both fail; "HTTP" in capitals passes, because QUrl lowers the
// scheme.
bool isAuthorityAddress(const QString &text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

// The key's part goes through the one reading of key names that --sign has too.
pdfstamp::KeyName SigningChoice::keyName() const {
    // Every field is copied whatever the source is; `kind` tells which of them count.
    pdfstamp::KeyName key;
    key.kind = source;
    key.file = keyFile;
    key.tokenModule = tokenModule;
    key.tokenLabel = tokenLabel;
    key.tokenCertificate = tokenCertificate;
    key.storeCertificate = storeCertificate;
    return key;
}

QString SigningChoice::keyText() const { return keyName().text(); }

// Text that does not parse gives a default KeyName, not an error. The time-stamp fields are not
// part of the text and keep their defaults, so a caller that has them must set them afterwards.
SigningChoice SigningChoice::fromKeyText(const QString &text) {
    SigningChoice choice;
    const pdfstamp::KeyName key = pdfstamp::KeyName::parse(text).value_or(pdfstamp::KeyName{});
    choice.source = key.kind;
    choice.keyFile = key.file;
    choice.tokenModule = key.tokenModule;
    choice.tokenLabel = key.tokenLabel;
    choice.tokenCertificate = key.tokenCertificate;
    choice.storeCertificate = key.storeCertificate;
    return choice;
}

// The grid's rows are shared out by number: 0 and 1 for the file, 2 to 5 for the token, 6 and 7
// for the store. The three radio buttons have this dialog as their parent, which makes them
// exclude one another without a button group.
SigningDialog::SigningDialog(const SigningChoice &last, const std::vector<pdfstamp::StoreSigningKey> &storeKeys,
                             QWidget *parent, bool offerTokens)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("署名の鍵"));
    auto *grid = new QGridLayout;
    m_fileChoice = new QRadioButton(QStringLiteral("鍵のファイル（PKCS#12: .p12、.pfx）(&F)"), this);
    m_fileChoice->setObjectName(QStringLiteral("keyFileChoice"));
    m_keyFile = pathEdit(QStringLiteral("keyFileEdit"), last.keyFile, this);
    auto *browseFile = new QPushButton(QStringLiteral("参照..."), this);
    grid->addWidget(m_fileChoice, 0, 0, 1, 3);
    grid->addWidget(m_keyFile, 1, 1);
    grid->addWidget(browseFile, 1, 2);

    QPushButton *browseModule = addTokenChoice(grid, last, offerTokens);
    addStoreChoice(grid, storeKeys, last.storeCertificate);
    using Source = SigningChoice::Source;
    // The last source may not be on offer now, for example a store with no keys; the file is
    // chosen then. isHidden() is asked because isVisible() is false for every widget until the
    // dialog is shown.
    QRadioButton *checked = last.source == Source::Token ? m_tokenChoice : last.source == Source::Store ? m_storeChoice : m_fileChoice;
    (checked->isEnabled() && !checked->isHidden() ? checked : m_fileChoice)->setChecked(true);

    auto *stampLabel = new QLabel(QStringLiteral("時刻認証局の URL（RFC 3161。空なら時刻認証を付けません）(&U):"), this);
    m_timeStamp = new QLineEdit(last.timeStampUrl, this);
    m_timeStamp->setObjectName(QStringLiteral("timeStampEdit"));
    m_timeStamp->setPlaceholderText(QStringLiteral("http://..."));
    stampLabel->setBuddy(m_timeStamp);
    m_optional = new QCheckBox(QStringLiteral("時刻認証局に届かないときは、時刻認証なしで署名する"), this);
    m_optional->setObjectName(QStringLiteral("timeStampOptionalBox"));
    m_optional->setChecked(last.timeStampOptional);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setText(QStringLiteral("次へ"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addWidget(stampLabel);
    layout->addWidget(m_timeStamp);
    layout->addWidget(m_optional);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browseFile, &QPushButton::clicked, this, [this] {
        // Checking the choice first makes the path land in a field that is enabled and counts,
        // even when another source was selected.
        m_fileChoice->setChecked(true);
        browse(m_keyFile, QStringLiteral("署名に使う鍵（PKCS#12）"), QStringLiteral("PKCS#12 (*.p12 *.pfx);;すべてのﾌｧｲﾙ (*)"));
    });
    connect(browseModule, &QPushButton::clicked, this, [this] {
        m_tokenChoice->setChecked(true);
        browse(m_module, QStringLiteral("トークンの PKCS#11 モジュール"), QStringLiteral("PKCS#11 (*.so *.dll);;すべてのﾌｧｲﾙ (*)"));
    });
    // The fields got their first texts before these connections, so none of that reached
    // updateButtons(); the call at the end sets the first state. The store's list is not watched,
    // since a user can change its entry but not clear it.
    for (QLineEdit *edit : {m_keyFile, m_module, m_label, m_certificate, m_timeStamp})
        connect(edit, &QLineEdit::textChanged, this, &SigningDialog::updateButtons);
    for (QRadioButton *choice : {m_fileChoice, m_tokenChoice, m_storeChoice})
        connect(choice, &QRadioButton::toggled, this, &SigningDialog::updateButtons);
    updateButtons();
}

// A token's module, its name and the certificate on it; hidden where this
// build cannot sign with tokens.
QPushButton *SigningDialog::addTokenChoice(QGridLayout *grid, const SigningChoice &last, bool offerTokens) {
    // The widgets are made even when tokens are not offered, because updateButtons() and choice()
    // read them without a check for null. The browse button is returned for the constructor to
    // connect, as no member keeps it.
    m_tokenChoice = new QRadioButton(QStringLiteral("IC カードなどのトークン（PKCS#11）(&T)"), this);
    m_tokenChoice->setObjectName(QStringLiteral("tokenChoice"));
    m_module = pathEdit(QStringLiteral("tokenModuleEdit"), last.tokenModule, this);
    auto *browseModule = new QPushButton(QStringLiteral("参照..."), this);
    browseModule->setObjectName(QStringLiteral("tokenModuleBrowse"));
    m_label = new QLineEdit(last.tokenLabel, this);
    m_label->setObjectName(QStringLiteral("tokenLabelEdit"));
    m_label->setPlaceholderText(QStringLiteral("空なら最初のトークン"));
    m_certificate = new QLineEdit(last.tokenCertificate, this);
    m_certificate->setObjectName(QStringLiteral("tokenCertificateEdit"));
    m_certificate->setPlaceholderText(QStringLiteral("空なら署名に使える一枚"));
    auto *moduleLabel = new QLabel(QStringLiteral("モジュール:"), this);
    auto *tokenLabel = new QLabel(QStringLiteral("トークン名:"), this);
    auto *certificateLabel = new QLabel(QStringLiteral("証明書:"), this);
    grid->addWidget(m_tokenChoice, 2, 0, 1, 3);
    grid->addWidget(moduleLabel, 3, 0);
    grid->addWidget(m_module, 3, 1);
    grid->addWidget(browseModule, 3, 2);
    grid->addWidget(tokenLabel, 4, 0);
    grid->addWidget(m_label, 4, 1);
    grid->addWidget(certificateLabel, 5, 0);
    grid->addWidget(m_certificate, 5, 1);
    if (!offerTokens) {
        // A choice that could never sign is not offered at all; cards are
        // reached through the store there. Disabled too, so nothing selects it.
        for (QWidget *w : std::initializer_list<QWidget *>{m_tokenChoice, moduleLabel, m_module, browseModule, tokenLabel,
                                                           m_label, certificateLabel, m_certificate}) {
            w->hide();
            // updateButtons() keeps the fields disabled, as it enables them only while
            // m_tokenChoice is checked. Their texts still go back through choice(), so the last
            // token's settings are not lost.
            w->setEnabled(false);
        }
    }
    return browseModule;
}

// Windows' own store, which reaches smart cards through their drivers.
void SigningDialog::addStoreChoice(QGridLayout *grid, const std::vector<pdfstamp::StoreSigningKey> &storeKeys,
                                   const QString &lastThumbprint) {
    m_storeChoice = new QRadioButton(QStringLiteral("Windows の証明書ストア（IC カードもここから）(&W)"), this);
    m_storeChoice->setObjectName(QStringLiteral("storeChoice"));
    m_storeKeys = new QComboBox(this);
    m_storeKeys->setObjectName(QStringLiteral("storeKeyList"));
    // The first entry added becomes the current one by itself, so a thumbprint that matches none
    // leaves the first key selected. The thumbprint is kept as the entry's data, which choice()
    // reads; the text is for the eye only.
    for (const pdfstamp::StoreSigningKey &key : storeKeys) {
        m_storeKeys->addItem(QStringLiteral("%1（発行者 %2、%3 まで）")
                                 .arg(key.subject, key.issuer, key.notAfter.toLocalTime().date().toString(Qt::ISODate)),
                             key.thumbprint);
        if (key.thumbprint == lastThumbprint)
            m_storeKeys->setCurrentIndex(m_storeKeys->count() - 1);
    }
    grid->addWidget(m_storeChoice, 6, 0, 1, 3);
    grid->addWidget(m_storeKeys, 7, 1, 1, 2);
#ifdef _WIN32
    // A disabled choice also makes the constructor fall back to the file, so this must run before
    // it picks the button to check.
    if (storeKeys.empty()) {
        m_storeChoice->setEnabled(false);
        m_storeChoice->setToolTip(QStringLiteral("証明書ストアに署名に使える証明書がありません"));
    }
#else
    m_storeChoice->hide();
    m_storeKeys->hide();
#endif
}

// The dialog opens in the folder of the path now in the field. Cancelling gives an empty path and
// leaves the field alone; a new path runs updateButtons() through textChanged.
void SigningDialog::browse(QLineEdit *edit, const QString &title, const QString &filter) {
    const QString path = QFileDialog::getOpenFileName(this, title, QFileInfo(QDir::fromNativeSeparators(edit->text())).path(), filter);
    if (!path.isEmpty())
        edit->setText(QDir::toNativeSeparators(path));
}

// 次へ only with a key named and an authority that is an http(s) address, or none.
void SigningDialog::updateButtons() {
    // The file is chosen when neither of the others is, so just one group of fields is enabled at
    // a time.
    const bool token = m_tokenChoice->isChecked(), store = m_storeChoice->isChecked();
    m_keyFile->setEnabled(!token && !store);
    m_module->setEnabled(token);
    m_label->setEnabled(token);
    m_certificate->setEnabled(token);
    m_storeKeys->setEnabled(store);
    const QString stamp = m_timeStamp->text().trimmed();
    m_optional->setEnabled(!stamp.isEmpty());
    // Only the chosen source is looked at: with the token checked and its module empty the answer
    // is false, even if a key file is named. A store list without entries has index -1 and fails
    // too.
    const bool key = store ? m_storeKeys->currentIndex() >= 0 : !(token ? m_module : m_keyFile)->text().trimmed().isEmpty();
    m_ok->setEnabled(key && (stamp.isEmpty() || isAuthorityAddress(stamp)));
    m_timeStamp->setToolTip(stamp.isEmpty() || isAuthorityAddress(stamp) ? QString()
                                                                         : QStringLiteral("http:// か https:// で始まる URL を書いてください"));
}

// Fields of the sources not chosen are returned as well, so they can be offered again next time.
// An empty store list gives an empty storeCertificate.
SigningChoice SigningDialog::choice() const {
    using Source = SigningChoice::Source;
    SigningChoice choice;
    choice.source = m_storeChoice->isChecked() ? Source::Store : m_tokenChoice->isChecked() ? Source::Token : Source::File;
    choice.storeCertificate = m_storeKeys->currentData().toString();
    choice.keyFile = QDir::fromNativeSeparators(m_keyFile->text().trimmed());
    choice.tokenModule = QDir::fromNativeSeparators(m_module->text().trimmed());
    choice.tokenLabel = m_label->text().trimmed();
    choice.tokenCertificate = m_certificate->text().trimmed();
    choice.timeStampUrl = m_timeStamp->text().trimmed();
    // The box keeps its tick while disabled, so the address is asked too: ticked with an empty
    // address gives false.
    choice.timeStampOptional = !choice.timeStampUrl.isEmpty() && m_optional->isChecked();
    return choice;
}
