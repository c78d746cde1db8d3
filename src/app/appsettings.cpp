#include "appsettings.h"

#include "platform/boxes.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "seal/stamps.h"

#include <QScopeGuard>

#include <algorithm>
#include <array>

namespace {

enum class Kind {
    Integer,
    Text,
    Folder,   // text without a final separator; the executable's folder by default
    Optional, // text, absent by default and written only when given; a bad one never ends the start
};

struct Entry {
    Setting key;
    QString section, name;
    Kind kind;
    QString fallback;
};

// In the order the close writes them, which is the order of a new file.
const std::array<Entry, 15> &table() {
    static const std::array<Entry, 15> entries{{
        {Setting::Top, QStringLiteral("Locate"), QStringLiteral("Top"), Kind::Integer, QStringLiteral("10")},
        {Setting::Left, QStringLiteral("Locate"), QStringLiteral("Left"), Kind::Integer, QStringLiteral("10")},
        {Setting::IniDir, QStringLiteral("File"), QStringLiteral("IniDir"), Kind::Folder, QString()},
        // Ours: where the last file was saved, for the save dialogs.
        {Setting::LastDir, QStringLiteral("File"), QStringLiteral("LastDir"), Kind::Optional, QString()},
        {Setting::DateStyle, QStringLiteral("Name"), QStringLiteral("Middle"), Kind::Text, QStringLiteral("0")},
        {Setting::UpperText, QStringLiteral("Name"), QStringLiteral("Up"), Kind::Text, seal::kDefaultUpperText},
        {Setting::LowerText, QStringLiteral("Name"), QStringLiteral("Down"), Kind::Text, seal::kDefaultLowerText},
        {Setting::ZeroSuppress, QStringLiteral("Check"), QStringLiteral("Check1"), Kind::Integer, QStringLiteral("0")},
        {Setting::Diameter, QStringLiteral("Output"), QStringLiteral("Diameter"), Kind::Optional, QString()},
        {Setting::Dpi, QStringLiteral("Output"), QStringLiteral("Dpi"), Kind::Optional, QString()},
        // Ours: who stamps PDFs, when it is not the account's own name.
        {Setting::PdfAuthor, QStringLiteral("Pdf"), QStringLiteral("Author"), Kind::Optional, QString()},
        // Ours: where seals were last put on pages of each size.
        {Setting::PdfPlaces, QStringLiteral("Pdf"), QStringLiteral("LastPlaces"), Kind::Optional, QString()},
        // Ours: the key last signed with (never its password) and the time-stamp authority.
        {Setting::PdfSignKey, QStringLiteral("Pdf"), QStringLiteral("SignKey"), Kind::Optional, QString()},
        {Setting::PdfTimeStamp, QStringLiteral("Pdf"), QStringLiteral("TimeStamp"), Kind::Optional, QString()},
        {Setting::PdfTimeStampOptional, QStringLiteral("Pdf"), QStringLiteral("TimeStampOptional"), Kind::Optional, QString()},
    }};
    return entries;
}

// The start reads the window's place first, then the boxes and texts.
constexpr Setting kReadOrder[] = {Setting::Top,       Setting::Left,      Setting::ZeroSuppress,
                                  Setting::DateStyle, Setting::UpperText, Setting::LowerText,
                                  Setting::IniDir,    Setting::LastDir,   Setting::Diameter,
                                  Setting::Dpi,       Setting::PdfAuthor, Setting::PdfPlaces,
                                  Setting::PdfSignKey, Setting::PdfTimeStamp, Setting::PdfTimeStampOptional};

const Entry &entryOf(Setting key) {
    for (const Entry &e : table())
        if (e.key == key)
            return e;
    Q_UNREACHABLE();
}

// Opened for one run of reads or writes, closed however that run ends.
class OpenedStore {
public:
    explicit OpenedStore(std::unique_ptr<platform::SettingsStore> store) : m_store(std::move(store)) { m_store->open(); }
    ~OpenedStore() { m_store->close(); }
    platform::SettingsStore *operator->() const { return m_store.get(); }

private:
    std::unique_ptr<platform::SettingsStore> m_store;
};

} // namespace

AppSettings::AppSettings(OpenStore openStore, QString executableFolder)
    : m_openStore(std::move(openStore)), m_executableFolder(std::move(executableFolder)) {}

SettingValues AppSettings::read() {
    SettingValues values;
    QList<platform::KeptValue> kept;
    // The window's own values copied aside are told in one box; the others
    // (Kind::Optional) are replaced without a word, as a bad one always was.
    const auto tell = [&] {
        QStringList lines;
        for (const platform::KeptValue &k : std::exchange(kept, {})) {
            const auto entry = std::find_if(table().begin(), table().end(), [&](const Entry &e) {
                return e.section.compare(k.section, Qt::CaseInsensitive) == 0 && e.name.compare(k.name, Qt::CaseInsensitive) == 0;
            });
            if (entry == table().end())
                continue;
            if (entry->kind == Kind::Optional)
                m_replaceSettings.insert(entry->key); // read as absent: the close writes over it
            else
                lines << QStringLiteral("設定 %1\\%2 の値の種類が違うため、%3 に写して既定値を使います").arg(k.section, k.name, k.copyPath);
        }
        if (!lines.isEmpty())
            platform::showErrorBox(lines.join(QLatin1Char('\n')));
    };
    try {
        {
            const OpenedStore store(m_openStore());
            // Told even when a later value ends the reading.
            const auto takeKept = qScopeGuard([&] { kept = store->takeKeptValues(); });
            QStringList refusedSections;
            for (Setting key : kReadOrder) {
                const Entry &e = entryOf(key);
                switch (e.kind) {
                case Kind::Integer:
                    values[key] = store->readInteger(e.section, e.name, e.fallback.toInt());
                    break;
                case Kind::Text:
                    values[key] = store->readString(e.section, e.name, e.fallback);
                    break;
                case Kind::Folder:
                    values[key] = platform::withoutFinalSeparator(store->readString(e.section, e.name, m_executableFolder));
                    break;
                case Kind::Optional:
                    if (refusedSections.contains(e.section))
                        break;
                    try {
                        const QString text = store->readString(e.section, e.name, e.fallback);
                        if (!text.isEmpty())
                            values[key] = text;
                    } catch (const platform::PlatformError &) {
                        // Not the window's own values: a bad one drops its section.
                        refusedSections << e.section;
                        m_keepCopy = true;
                        m_replaceSections << e.section;
                        std::erase_if(values, [&](const auto &v) { return entryOf(v.first).section == e.section; });
                    }
                    break;
                }
            }
        }
        int style = 0;
        const QString storedStyle = values[Setting::DateStyle].toString();
        if (!platform::parseInteger32(storedStyle, style)) {
            values.erase(Setting::DateStyle);
            throw platform::PlatformError(QStringLiteral("'%1' は整数ではありません").arg(storedStyle));
        }
    } catch (const platform::PlatformError &e) {
        tell();
        // The close will write placeholders over what could not be read.
        m_keepCopy = true;
        platform::showErrorBox(e.message());
        return values;
    }
    tell();
    return values;
}

void AppSettings::write(const SettingValues &values) {
    const OpenedStore store(m_openStore());
    if (m_keepCopy) {
        store->keepCopy(QStringLiteral("bad-value"));
        m_keepCopy = false;
    }
    // All values are one replacement of the file: a kill leaves the old or the new.
    store->beginUpdate();
    for (const Entry &e : table()) {
        const auto it = values.find(e.key);
        if (it == values.end()) {
            // What could not be read is replaced, or it would be kept again at every start.
            if (m_replaceSections.contains(e.section) || m_replaceSettings.count(e.key))
                store->writeString(e.section, e.name, QString());
            continue;
        }
        if (e.kind == Kind::Integer)
            store->writeInteger(e.section, e.name, it->second.toInt());
        else
            store->writeString(e.section, e.name, it->second.toString());
    }
    store->commitUpdate();
    m_replaceSections.clear();
    m_replaceSettings.clear();
}

bool AppSettings::writeOnClose(const SettingValues &values) {
    try {
        write(values);
        m_unwritable = false;
        return true;
    } catch (const platform::PlatformError &e) {
        // Failing again: the user may leave without the settings rather than
        // be kept in a window that can never close.
        if (m_unwritable)
            return platform::askYesNo(QStringLiteral("設定を保存できません。保存せずに終了しますか？"));
        m_unwritable = true;
        platform::showErrorBox(e.message());
        return false;
    }
}
