#pragma once

#include "settingsstore.h"

#include <QList>
#include <QString>

#include <optional>
#include <tuple>

namespace platform {

// The settings store in the Windows registry: the key
// HKEY_CURRENT_USER\<keyPath>, one subkey a section, every value REG_SZ.
// A value of another type is not plain text: it is copied as it is to
// "<keyPath>.bad-value-<date>-<time>\<section>\<name>" (one key for every
// such value an opened store reads) and read as its default; only when the
// copy cannot be made does it raise the type error. Updates are applied value by
// value; a failure puts back what the update had already changed. A key that
// holds more than settings can (a value longer than kMaxValueChars, more
// than 10,000 values) reads as empty, and the first write copies it to
// "<keyPath>.unreadable-<date>-<time>" and replaces it whole.
class RegistrySettingsStore : public SettingsStore {
public:
    explicit RegistrySettingsStore(QString keyPath); // "Software\SEALDAY"
    ~RegistrySettingsStore() override;

    void open() override;
    void close() override;
    int readInteger(const QString &section, const QString &name, int defaultValue) override;
    QString readString(const QString &section, const QString &name, const QString &defaultValue) override;
    void writeInteger(const QString &section, const QString &name, int value) override;
    void writeString(const QString &section, const QString &name, const QString &text) override;
    void beginUpdate() override;
    void commitUpdate() override;
    // Copies every section and value to "<keyPath>.<why>-<date>-<time>".
    void keepCopy(const QString &why) override;
    QList<KeptValue> takeKeptValues() override;

    const QString &keyPath() const { return m_keyPath; }
    // The key keepCopy wrote last.
    const QString &copyPath() const { return m_copyPath; }

private:
    struct Write {
        QString section, name, text;
    };
    // The system's reason when the value could not be written; newSection
    // says whether the section had to be made.
    QString write(const Write &w, bool &newSection);
    [[noreturn]] void raiseWriteError(const Write &w, bool newSection, const QString &reason) const;
    // Copies a value that is not text aside; raises the type error when it cannot.
    void keepValueAside(const QString &section, const QString &name, unsigned long type, const QByteArray &data);

    QString m_keyPath;
    void *m_key = nullptr; // HKEY
    bool m_unreadable = false;
    bool m_updating = false;
    QList<Write> m_pending;
    QString m_copyPath;
    QString m_valueCopyPath; // where this opening's values of another type went
    QList<KeptValue> m_kept;
};

} // namespace platform
