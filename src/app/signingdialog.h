#pragma once

#include "pdf/keyname.h"
#include "pdf/stamping.h"

#include <QDialog>
#include <QString>

#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;

// What the user signs with, as they last chose it: where the key is and
// which time-stamp authority to ask, never a password or a PIN.
struct SigningChoice {
    using Source = pdfstamp::KeyName::Kind;
    Source source = Source::File;
    QString keyFile;     // the .p12 or .pfx
    QString tokenModule; // the token's PKCS#11 library
    QString tokenLabel;  // which token; empty: the first there is
    QString tokenCertificate; // which of its certificates; empty: the only one that may sign
    QString storeCertificate; // the thumbprint of a certificate of Windows' store
    QString timeStampUrl; // an RFC 3161 authority; empty: none
    bool timeStampOptional = false; // out of reach: signed without its time stamp
    bool operator==(const SigningChoice &) const = default;

    // The key as the settings (and --sign) write it: the file,
    // "pkcs11:MODULE[;token=LABEL][;cert=NAME]" or "store:THUMBPRINT".
    QString keyText() const;
    // The key as --sign and the settings name it: what signing with it needs is made from this (pdfstamp::signingFor).
    pdfstamp::KeyName keyName() const;
    static SigningChoice fromKeyText(const QString &text);
};

// 署名の鍵: a PKCS#12 file, a token (where the build has PKCS#11) or (on
// Windows) a certificate of the system's store, and a time-stamp authority.
class SigningDialog : public QDialog {
public:
    // `offerTokens`: whether the token block is there at all (not in a
    // build that cannot sign with PKCS#11).
    SigningDialog(const SigningChoice &last, const std::vector<pdfstamp::StoreSigningKey> &storeKeys,
                  QWidget *parent = nullptr, bool offerTokens = pdfstamp::kSignsWithTokens);
    SigningChoice choice() const;

private:
    QPushButton *addTokenChoice(QGridLayout *grid, const SigningChoice &last, bool offerTokens);
    void addStoreChoice(QGridLayout *grid, const std::vector<pdfstamp::StoreSigningKey> &storeKeys, const QString &lastThumbprint);
    void browse(QLineEdit *edit, const QString &title, const QString &filter);
    void updateButtons();

    QRadioButton *m_fileChoice = nullptr;
    QRadioButton *m_tokenChoice = nullptr;
    QRadioButton *m_storeChoice = nullptr;
    QComboBox *m_storeKeys = nullptr;
    QLineEdit *m_keyFile = nullptr;
    QLineEdit *m_module = nullptr;
    QLineEdit *m_label = nullptr;
    QLineEdit *m_certificate = nullptr;
    QLineEdit *m_timeStamp = nullptr;
    QCheckBox *m_optional = nullptr;
    QPushButton *m_ok = nullptr;
};
