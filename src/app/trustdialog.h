#pragma once

#include "cli/trust.h"

#include <QDateTime>
#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QPushButton;
class QTreeWidget;

// What a certificate says of itself, as the signing layer reads it.
struct CertificateFacts {
    QString subject;
    QString issuer;
    QDateTime notAfter;
};

// 信頼する証明書: the certificates trusted besides the system's, for
// checking signatures and time stamps (a company's own authority). They
// are added from files (PEM or DER) and removed; OK keeps the list.
class TrustDialog : public QDialog {
    Q_OBJECT
public:
    // What the dialog takes from its surroundings; tests replace them.
    struct Environment {
        // The certificate file to add; nothing when cancelled.
        std::function<std::optional<QString>(QWidget *parent)> askCertificateFile;
        // What a certificate (PEM) says; nothing when it reads as none.
        // Left empty, the list shows the names the certificates were added as.
        std::function<std::optional<CertificateFacts>(const QByteArray &pem)> describe;
        // Keeps the list; false, after saying why, when it could not.
        std::function<bool(const std::vector<cli::TrustedCertificate> &)> keep;
        static Environment standard();
    };

    TrustDialog(std::vector<cli::TrustedCertificate> certificates, Environment environment, QWidget *parent = nullptr);

    const std::vector<cli::TrustedCertificate> &certificates() const { return m_certificates; }
    // The list differs from what it was opened with.
    bool changed() const { return m_certificates != m_opened; }
    // Adds what a file holds, as 追加 does after its file dialog.
    void addFile(const QString &path);

    void accept() override;

private:
    void fill();
    void removeCurrent();

    Environment m_env;
    std::vector<cli::TrustedCertificate> m_opened, m_certificates;
    QTreeWidget *m_list = nullptr;
    QPushButton *m_remove = nullptr;
};
