#pragma once

#include <QList>
#include <QString>
#include <memory>

namespace platform {

// A stored value of another type than text, copied aside as it was before
// the default was given for it: to `copyPath` (a key or file beside the
// settings), in its section under its own name.
struct KeptValue {
    QString section, name, copyPath;
};

// The per-user settings store, with the registry's reading rules:
//  - a missing section or value gives the default;
//  - a text value gives its text up to its first NUL, an empty one the empty text;
//  - an integer is the text as a 32-bit signed decimal number, the default when
//    it does not convert;
//  - a value that is not plain text raises "'%s' のデータ型が不正です", or, in
//    a store that can copy it aside, gives the default (see takeKeptValues).
// Writes create the section when missing; a failed write raises
// "キー %s の作成に失敗しました" (new section) or "'%s' の設定に失敗しました",
// followed by a line with where the values live and the system's reason.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // Opens the key, creating it when missing. Failing to open is not reported:
    // reads then give their defaults and writes report their own failures.
    virtual void open() = 0;
    virtual void close() = 0;

    virtual int readInteger(const QString &section, const QString &name, int defaultValue) = 0;
    virtual QString readString(const QString &section, const QString &name,
                               const QString &defaultValue) = 0;
    virtual void writeInteger(const QString &section, const QString &name, int value) = 0;
    virtual void writeString(const QString &section, const QString &name, const QString &text) = 0;

    // Writes between these two reach the store as one change, all or nothing;
    // a failure is raised by commitUpdate with the message the first write
    // would have raised.
    virtual void beginUpdate() = 0;
    virtual void commitUpdate() = 0;

    // Keeps a copy of the stored values as they are now beside them, named
    // with `why` and the time, before they are replaced. Raises when no copy
    // can be made.
    virtual void keepCopy(const QString &why) = 0;

    // The values copied aside instead of raising the type error, since the
    // last call; each once.
    virtual QList<KeptValue> takeKeptValues() { return {}; }
};

// The longest text a stored value may hold: what a text field or a Windows
// path can. A store holding a longer one is no settings store of ours: it is
// read as empty and moved aside before the first write, like a file too
// large to read.
constexpr qsizetype kMaxValueChars = 32767;

// Decimal text to a 32-bit signed integer: an optional sign and digits only.
// Returns false for anything else, the empty text and values out of range.
bool parseInteger32(const QString &text, int &value);

// The store of this user for the given application key ("SEALDAY").
std::unique_ptr<SettingsStore> createUserSettingsStore(const QString &applicationKey);

// Where createUserSettingsStore keeps its data, for the README and messages.
QString userSettingsLocation(const QString &applicationKey);

// The user's seal book, a file of its own: beside the settings file on
// POSIX, in the user's application data on Windows.
QString sealBookLocation(const QString &applicationKey);

} // namespace platform
