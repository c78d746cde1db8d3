// Any bytes as the settings file: reading never crashes, a value read is
// what a store over the rewritten file reads again.
#include "platform/error.h"
#include "platform/inisettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Being static, the directory outlives a single call, so consecutive inputs share it and the
    // settings path stays the same.
    static QTemporaryDir dir(QStringLiteral("/dev/shm/sealday-fuzz-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("SEALDAY.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    // Pairs of section and key.
    const QString names[][2] = {{"Locate", "Top"}, {"Name", "Up"}, {"Name", "Middle"}, {"File", "IniDir"}, {"Output", "Dpi"}};
    platform::IniSettingsStore store(path);
    store.open();
    const bool unreadable = store.fileWasUnreadable();
    std::optional<QString> up; // when it reads as text
    for (const auto &name : names) {
        // The try sits inside the loop so that one refused value does not keep the remaining keys
        // from being read.
        try {
            const QString text = store.readString(name[0], name[1], QStringLiteral("<default>"));
            store.readInteger(name[0], name[1], 10);
            // Reached only when both reads returned; a throw from either leaves up empty, and the
            // comparison below is then skipped.
            if (name[1] == QLatin1String("Up"))
                up = text;
        } catch (const platform::PlatformError &) {
        }
    }
    try {
        store.writeString(QStringLiteral("Name"), QStringLiteral("Down"), QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const platform::PlatformError &) {
        return 0;
    }
    if (up && !unreadable) {
        // Writing another value keeps this one as it read.
        platform::IniSettingsStore again(path);
        // A second store has to take the value from the file, where the first could answer from
        // what it already holds.
        again.open();
        if (again.readString(QStringLiteral("Name"), QStringLiteral("Up"), QStringLiteral("<default>")) != *up)
            std::abort();
    }
    QFile::remove(path);
    // Removes what the store left beside the settings file; Hidden is needed because entryList
    // otherwise omits dot files.
    for (const QString &kept : QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden))
        QFile::remove(dir.filePath(kept));
    return 0;
}
