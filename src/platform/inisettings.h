#pragma once

#include "settingsstore.h"

#include <QList>
#include <QString>

#include <optional>
#include <tuple>

namespace platform {

// The settings store as a UTF-8 INI file: one [Section] per registry section,
// one Name=Value line per value. A value is either bare (the rest of the line,
// blanks around it dropped) or in double quotes with \\ \" \n \r \t \xHH
// escapes. A bare value that starts with "@" (a typed variant) or holds a ","
// (a list) is not plain text. Lines starting with ";" or "#" are comments and
// are kept. Names compare without regard to case, as in the registry.
//
// Every write (or update of several) replaces the whole file atomically. Only
// a regular file (a link to one counts) of at most kMaxFileBytes and kMaxLines,
// none of whose values is longer than kMaxValueChars, is read (SEALDAY's own take a few hundred bytes; more is no settings file,
// and would cost seconds and hundreds of megabytes to keep); any
// other file, or one that cannot be parsed, is left as it is, moved beside
// itself before the first write replaces it, and reads give the defaults
// meanwhile. A folder in the file's place is never moved: writes fail.
class IniSettingsStore : public SettingsStore {
public:
    static constexpr qint64 kMaxFileBytes = 256 * 1024;
    static constexpr qsizetype kMaxLines = 10000;

    explicit IniSettingsStore(QString filePath);

    void open() override;
    void close() override;
    int readInteger(const QString &section, const QString &name, int defaultValue) override;
    QString readString(const QString &section, const QString &name,
                       const QString &defaultValue) override;
    void writeInteger(const QString &section, const QString &name, int value) override;
    void writeString(const QString &section, const QString &name, const QString &text) override;
    void beginUpdate() override;
    void commitUpdate() override;
    void keepCopy(const QString &why) override;

    const QString &filePath() const { return m_filePath; }
    // True when the file on disk could not be parsed at open.
    bool fileWasUnreadable() const { return m_unreadable; }
    // Where the unreadable file was moved, once a write has happened.
    const QString &backupPath() const { return m_backupPath; }

    // The text a value is written as (exposed for tests of the format).
    static QString encodeValue(const QString &text);

private:
    struct Line {
        enum class Kind { Other, Section, Entry };
        Kind kind = Kind::Other;
        QString raw;     // the line as read or written
        QString name;    // section name or value name
        bool plainText = true;
        QString text;    // decoded value of an entry
    };

    bool load(const QByteArray &bytes);
    qsizetype findSection(const QString &section) const;
    qsizetype findEntry(const QString &section, const QString &name) const;
    const Line *entry(const QString &section, const QString &name) const;
    // The system's reason when the file could not be replaced, else empty.
    QString commit();
    QString setAside(const QString &why, bool move);
    [[noreturn]] void raiseWriteError(const QString &section, const QString &name, bool newSection,
                                      const QString &reason) const;

    QString m_filePath;
    QList<Line> m_lines;
    bool m_unreadable = false;
    QString m_backupPath;
    // Inside beginUpdate/commitUpdate: the first write's names, for the message.
    bool m_updating = false;
    std::optional<std::tuple<QString, QString, bool>> m_firstWrite;
    QList<Line> m_beforeUpdate;
};

} // namespace platform
