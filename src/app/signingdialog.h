#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// What the user signs with, as they last chose it: where the key is and
// which time-stamp authority to ask, never a password or a PIN.
struct SigningChoice {
    bool token = false;  // a PKCS#11 token rather than a PKCS#12 file
    QString keyFile;     // the .p12 or .pfx
    QString tokenModule; // the token's PKCS#11 library
    QString tokenLabel;  // which token; empty: the first there is
    QString timeStampUrl; // an RFC 3161 authority; empty: none
    bool timeStampOptional = false; // out of reach: signed without its time stamp
    bool operator==(const SigningChoice &) const = default;

    // The key as the settings (and --sign) write it: the file, or
    // "pkcs11:MODULE[;token=LABEL]".
    QString keyText() const;
    static SigningChoice fromKeyText(const QString &text);
};

// 署名の鍵: a PKCS#12 file or a token, and a time-stamp authority.
class SigningDialog : public QDialog {
public:
    explicit SigningDialog(const SigningChoice &last, QWidget *parent = nullptr);
    SigningChoice choice() const;

private:
    void browse(QLineEdit *edit, const QString &title, const QString &filter);
    void updateButtons();

    QRadioButton *m_fileChoice = nullptr;
    QRadioButton *m_tokenChoice = nullptr;
    QLineEdit *m_keyFile = nullptr;
    QLineEdit *m_module = nullptr;
    QLineEdit *m_label = nullptr;
    QLineEdit *m_timeStamp = nullptr;
    QCheckBox *m_optional = nullptr;
    QPushButton *m_ok = nullptr;
};
