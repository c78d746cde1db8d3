/*
 * Keeps settings as text in the subkeys of one registry key, whose handle open() acquires and
 * close() releases. Reads end in readString; writes end in write(), which opens the key if need be
 * and returns a reason instead of throwing, so that writeString and commitUpdate can word the
 * error. Between beginUpdate and commitUpdate, writes only queue in m_pending. keepCopy and
 * keepValueAside both take their target from createCopyKey, which makes it beside the settings
 * key, not under it.
 */
#include "registrysettings.h"

#include "error.h"

#include <QDateTime>

#include <algorithm>

#include <windows.h>

#include "windowserror.h"

namespace platform {

namespace {

// The header holds the key as void * and so needs no windows.h; this is the way back.
HKEY handle(void *key) { return static_cast<HKEY>(key); }
std::wstring wide(const QString &text) { return text.toStdWString(); }


// A value as stored: nothing when missing.
struct Stored {
    // The type is kept with the raw bytes so that commitUpdate can restore a value exactly, even
    // one that is not REG_SZ.
    DWORD type = REG_NONE;
    QByteArray data;
};
std::optional<Stored> readValue(HKEY key, const QString &name) {
    const std::wstring n = wide(name);
    DWORD type = 0, bytes = 0;
    // Asks for the size first, then for the data. A value that grows between the two calls fails
    // the second and counts as missing; one that shrinks is cut to its new size below.
    if (RegQueryValueExW(key, n.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    Stored value{type, QByteArray(int(bytes), '\0')};
    if (RegQueryValueExW(key, n.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(value.data.data()), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    value.data.truncate(int(bytes));
    value.type = type;
    return value;
}

// Every value and subkey of `from` into `to`.
LONG copyTree(HKEY from, HKEY to) {
    // Stops at the first failure and returns its code, leaving in `to` what was copied so far. The
    // index is valid only while `from` does not change during the loop.
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameLength = 16384, type = 0, bytes = 0;
        LONG r = RegEnumValueW(from, i, name, &nameLength, nullptr, &type, nullptr, &bytes);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS)
            return r;
        QByteArray data(int(bytes), '\0');
        // The call above replaced nameLength with the length it found, without the terminator; it
        // has to be the buffer's size again.
        nameLength = 16384;
        r = RegEnumValueW(from, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &bytes);
        if (r == ERROR_SUCCESS)
            r = RegSetValueExW(to, name, 0, type, reinterpret_cast<const BYTE *>(data.constData()), bytes);
        if (r != ERROR_SUCCESS)
            return r;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        LONG r = RegEnumKeyExW(from, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS)
            return r;
        HKEY child = nullptr, copy = nullptr;
        r = RegOpenKeyExW(from, name, 0, KEY_READ, &child);
        if (r == ERROR_SUCCESS)
            r = RegCreateKeyExW(to, name, 0, nullptr, 0, KEY_WRITE, nullptr, &copy, nullptr);
        // Subkeys are copied by recursion. Both handles are closed before r is looked at, so a
        // failure at any depth leaks none.
        if (r == ERROR_SUCCESS)
            r = copyTree(child, copy);
        if (child)
            RegCloseKey(child);
        if (copy)
            RegCloseKey(copy);
        if (r != ERROR_SUCCESS)
            return r;
    }
    return ERROR_SUCCESS;
}

// Whether the key's sections hold more than any settings of ours: too many
// values, or one longer than a stored text may be.
bool holdsTooMuch(HKEY key) {
    constexpr DWORD kMaxValues = 10000;
    // Counts the terminator that write() stores with each text, so a text of exactly
    // kMaxValueChars is still accepted.
    constexpr DWORD kMaxValueBytes = DWORD(kMaxValueChars + 1) * sizeof(wchar_t);
    DWORD subkeys = 0, values = 0, longestValue = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, &longestValue,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    DWORD total = values;
    if (longestValue > kMaxValueBytes || subkeys > kMaxValues)
        return true;
    // Looks one level down, where the sections are, and adds to the key's own values: sections of
    // 6000 and 4001 values make 10001, too much, while exactly 10000 pass. A section that cannot
    // be opened is skipped.
    for (DWORD i = 0; i < subkeys; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        HKEY section = nullptr;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            RegOpenKeyExW(key, name, 0, KEY_READ, &section) != ERROR_SUCCESS)
            continue;
        values = longestValue = 0;
        const LONG r = RegQueryInfoKeyW(section, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                        &longestValue, nullptr, nullptr);
        RegCloseKey(section);
        total += values;
        if (r == ERROR_SUCCESS && (longestValue > kMaxValueBytes || total > kMaxValues))
            return true;
    }
    return false;
}

// A new key "<base>-<date>-<time>" (then "-2", "-3"... in the same second)
// under HKEY_CURRENT_USER; null, with the system's code, when none can be made.
HKEY createCopyKey(const QString &base, QString &path, LONG &error) {
    // The time is taken once, so each further try adds its number to the same stamp: "-2", then
    // "-3", not "-2-3".
    const QString stamped = base + QDateTime::currentDateTime().toString(QStringLiteral("-yyyyMMdd-HHmmss"));
    path = stamped;
    for (int n = 2;; ++n) {
        HKEY copy = nullptr;
        DWORD disposition = 0;
        error = RegCreateKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &copy,
                                &disposition);
        if (error != ERROR_SUCCESS)
            return nullptr;
        // RegCreateKeyExW also succeeds on a key that exists. Only a new one is handed out,
        // otherwise two copies would mix; the caller has to close it.
        if (disposition == REG_CREATED_NEW_KEY)
            return copy;
        RegCloseKey(copy);
        path = stamped + QStringLiteral("-%1").arg(n);
    }
}

} // namespace

RegistrySettingsStore::RegistrySettingsStore(QString keyPath) : m_keyPath(std::move(keyPath)) {}

// An update begun but not committed is dropped here, since close() writes nothing.
RegistrySettingsStore::~RegistrySettingsStore() { close(); }

// Makes the key when it is missing. On failure m_key stays null: reads then give defaults, and the
// next write tries to open it again. Clearing m_valueCopyPath gives each opening a ".bad-value"
// key of its own.
void RegistrySettingsStore::open() {
    close();
    m_valueCopyPath.clear();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, wide(m_keyPath).c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        m_key = key;
        m_unreadable = holdsTooMuch(key);
    }
}

void RegistrySettingsStore::close() {
    if (m_key)
        RegCloseKey(handle(m_key));
    m_key = nullptr;
}

QString RegistrySettingsStore::readString(const QString &section, const QString &name, const QString &defaultValue) {
    if (!m_key || m_unreadable)
        return defaultValue;
    HKEY key = nullptr;
    // Opened, not created, so that reading leaves no empty sections behind.
    if (RegOpenKeyExW(handle(m_key), wide(section).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return defaultValue;
    const auto value = readValue(key, name);
    RegCloseKey(key);
    if (!value)
        return defaultValue;
    if (value->type != REG_SZ && value->type != REG_EXPAND_SZ) {
        keepValueAside(section, name, value->type, value->data);
        return defaultValue;
    }
    const auto *units = reinterpret_cast<const char16_t *>(value->data.constData());
    // The registry does not promise a terminator, so the length comes from the byte count (an odd
    // last byte is dropped) and the text ends at the first NUL, if there is one.
    QString text = QString::fromUtf16(units, value->data.size() / 2);
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

// Integers are stored as decimal text. A REG_DWORD is therefore not read as a number: readString
// sets it aside like any other value that is not text, and may throw.
int RegistrySettingsStore::readInteger(const QString &section, const QString &name, int defaultValue) {
    int value = 0;
    if (!parseInteger32(readString(section, name, QString()), value))
        return defaultValue;
    return value;
}

void RegistrySettingsStore::writeInteger(const QString &section, const QString &name, int value) {
    writeString(section, name, QString::number(value));
}

// An empty result means success. On failure newSection also chooses the message: it is true when
// the key or the section could not be opened or made.
QString RegistrySettingsStore::write(const Write &w, bool &newSection) {
    newSection = false;
    if (!m_key)
        open();
    if (!m_key) {
        newSection = true;
        return QStringLiteral("HKEY_CURRENT_USER\\%1 を開けません").arg(m_keyPath);
    }
    if (m_unreadable) {
        // Kept aside whole, then replaced whole, as a file too large to read.
        try {
            // The copy must succeed before anything is deleted. Its exception becomes a returned
            // reason, so the caller's error still names the value being written.
            keepCopy(QStringLiteral("unreadable"));
        } catch (const PlatformError &e) {
            return e.message();
        }
        // A null subkey name empties the key but keeps the key itself, so m_key stays usable for
        // the write that follows.
        if (const LONG r = RegDeleteTreeW(handle(m_key), nullptr); r != ERROR_SUCCESS)
            return windowsErrorText(r);
        m_unreadable = false;
    }
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG r = RegCreateKeyExW(handle(m_key), wide(w.section).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition);
    if (r != ERROR_SUCCESS) {
        newSection = true;
        return windowsErrorText(r);
    }
    newSection = disposition == REG_CREATED_NEW_KEY;
    const std::wstring text = wide(w.text);
    // The size is in bytes and includes the terminator: "ab" is stored as 6 bytes.
    r = RegSetValueExW(key, wide(w.name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                       DWORD((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? QString() : windowsErrorText(r);
}

void RegistrySettingsStore::writeString(const QString &section, const QString &name, const QString &text) {
    const Write w{section, name, text};
    // During an update nothing reaches the registry yet: reads still give the old values, and
    // errors appear only in commitUpdate.
    if (m_updating) {
        m_pending.append(w);
        return;
    }
    bool newSection = false;
    if (const QString reason = write(w, newSection); !reason.isEmpty())
        raiseWriteError(w, newSection, reason);
}

void RegistrySettingsStore::beginUpdate() {
    m_updating = true;
    m_pending.clear();
}

void RegistrySettingsStore::commitUpdate() {
    // The flag and the queue are reset before anything can throw, so a failed update leaves the
    // store ready for single writes.
    m_updating = false;
    const QList<Write> pending = std::exchange(m_pending, {});
    if (pending.isEmpty())
        return;
    if (!m_key)
        open();
    // What each value was, to put back when a later write fails.
    struct Before {
        QString section, name;
        std::optional<Stored> value;
        bool sectionExisted = true;
    };
    QList<Before> before;
    // All old values are read before the first write. If an update writes the same value twice,
    // both entries hold what it was before the update.
    for (const Write &w : pending) {
        Before b{w.section, w.name, std::nullopt, false};
        HKEY key = nullptr;
        if (m_key && RegOpenKeyExW(handle(m_key), wide(w.section).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            b.sectionExisted = true;
            b.value = readValue(key, w.name);
            RegCloseKey(key);
        }
        before.append(b);
    }
    for (qsizetype i = 0; i < pending.size(); ++i) {
        bool newSection = false;
        const QString reason = write(pending[i], newSection);
        if (reason.isEmpty())
            continue;
        // Undoes the earlier writes, newest first: when the third fails, the second is put back,
        // then the first. Results are not checked here, so the error raised is the one that
        // stopped the update.
        for (qsizetype j = i - 1; j >= 0 && m_key; --j) {
            const Before &b = before[j];
            // A section the update created goes as a whole; a second entry for it finds nothing
            // left to delete, which does no harm.
            if (!b.sectionExisted) {
                RegDeleteKeyW(handle(m_key), wide(b.section).c_str());
                continue;
            }
            HKEY key = nullptr;
            if (RegOpenKeyExW(handle(m_key), wide(b.section).c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS)
                continue;
            if (b.value)
                RegSetValueExW(key, wide(b.name).c_str(), 0, b.value->type,
                               reinterpret_cast<const BYTE *>(b.value->data.constData()), DWORD(b.value->data.size()));
            else
                RegDeleteValueW(key, wide(b.name).c_str());
            RegCloseKey(key);
        }
        // The message names the update's first write, as a single write would.
        raiseWriteError(pending.front(), !before.front().sectionExisted, reason);
    }
}

void RegistrySettingsStore::raiseWriteError(const Write &w, bool newSection, const QString &reason) const {
    const QString what = newSection ? QStringLiteral("キー %1 の作成に失敗しました").arg(w.section)
                                    : QStringLiteral("'%1' の設定に失敗しました").arg(w.name);
    throw PlatformError(what + QStringLiteral("\nHKEY_CURRENT_USER\\%1\\%2: %3").arg(m_keyPath, w.section, reason));
}

void RegistrySettingsStore::keepCopy(const QString &why) {
    if (!m_key)
        return;
    QString path;
    LONG r = ERROR_SUCCESS;
    // The "." makes the copy a sibling of the settings key. Under that key, copyTree would come
    // across its own output.
    HKEY copy = createCopyKey(m_keyPath + QLatin1Char('.') + why, path, r);
    if (copy) {
        r = copyTree(handle(m_key), copy);
        RegCloseKey(copy);
    }
    if (r != ERROR_SUCCESS)
        throw PlatformError(QStringLiteral("HKEY_CURRENT_USER\\%1 を保存できません: %2").arg(m_keyPath, windowsErrorText(r)));
    // Set only after a complete copy, so copyPath() does not name a partial one.
    m_copyPath = path;
}

void RegistrySettingsStore::keepValueAside(const QString &section, const QString &name, unsigned long type,
                                           const QByteArray &data) {
    LONG r = ERROR_SUCCESS;
    // The key is made at the first such value and reused until the next open(). Only its path is
    // kept; each value opens its section below it anew.
    if (m_valueCopyPath.isEmpty()) {
        QString path;
        if (HKEY copy = createCopyKey(m_keyPath + QStringLiteral(".bad-value"), path, r)) {
            RegCloseKey(copy);
            m_valueCopyPath = path;
        }
    }
    HKEY copy = nullptr;
    if (!m_valueCopyPath.isEmpty())
        r = RegCreateKeyExW(HKEY_CURRENT_USER, wide(m_valueCopyPath + QLatin1Char('\\') + section).c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &copy, nullptr);
    if (copy) {
        r = RegSetValueExW(copy, wide(name).c_str(), 0, DWORD(type), reinterpret_cast<const BYTE *>(data.constData()),
                           DWORD(data.size()));
        RegCloseKey(copy);
    }
    // Nothing is given up that was not copied: without a copy the start stops here, as it always did.
    if (m_valueCopyPath.isEmpty() || r != ERROR_SUCCESS)
        throw PlatformError(QStringLiteral("'%1' のデータ型が不正です").arg(name));
    // Reading the same value again copies it again but lists it once. Case is ignored, as registry
    // names do.
    const bool told = std::any_of(m_kept.cbegin(), m_kept.cend(), [&](const KeptValue &k) {
        return k.section.compare(section, Qt::CaseInsensitive) == 0 && k.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (!told)
        m_kept.append({section, name, m_valueCopyPath});
}

// Hands the list over and empties it, so a caller gets each entry once.
QList<KeptValue> RegistrySettingsStore::takeKeptValues() { return std::exchange(m_kept, {}); }

} // namespace platform
