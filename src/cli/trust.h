#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace platform {
class SettingsStore;
}

// The certificates the user trusts besides the system's, as --verify and
// the PDF window check signatures with them. They are kept in the
// settings as PEM text, so that trust does not go when a file moves.
namespace cli {

struct TrustedCertificate {
    QString name; // as it was added: the subject line its file gave, else the file's name
    QString pem;  // one certificate
    bool operator==(const TrustedCertificate &) const = default;
};

// Few enough, and small enough, to leave the settings file as small as a
// settings file is expected to be.
inline constexpr int kMaxTrustedCertificates = 32;
inline constexpr qsizetype kMaxCertificatePemChars = 16 * 1024;

// The certificates in a file's bytes: PEM (one or several, only their
// CERTIFICATE blocks: a key beside them is never taken) or one DER
// certificate. Empty when it holds none.
std::vector<TrustedCertificate> certificatesInFile(const QByteArray &bytes, const QString &fileName);

// The settings' [Trust] section. Reading leaves out what does not read as
// a certificate; writing is one update (all or nothing) and throws
// platform::PlatformError with the store's message.
std::vector<TrustedCertificate> readTrustedCertificates(platform::SettingsStore &store);
void writeTrustedCertificates(platform::SettingsStore &store, const std::vector<TrustedCertificate> &certificates);

// The certificates one after the other, as checking takes them.
QByteArray trustedPem(const std::vector<TrustedCertificate> &certificates);
// This user's, from SEALDAY's own settings: what --verify adds to --trust.
QByteArray userTrustedPem();

} // namespace cli
