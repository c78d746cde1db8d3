#include "savefile.h"

#include "platform/error.h"

#include <QFileInfo>
#include <QSaveFile>

namespace exporting {

namespace {

constexpr QFileDevice::Permissions kAnyWrite =
    QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;

// A file or folder that nobody may write counts as read-only even for an
// administrator, as a read-only attribute does; the atomic replace would
// otherwise get round it by renaming.
bool writable(const QFileInfo &info) {
    return info.isWritable() && (info.permissions() & kAnyWrite);
}

} // namespace

void WriteFileAtomically(const QString &path, const QByteArray &bytes) {
    const QString shown = QFileInfo(path).absoluteFilePath();
    const auto cannotCreate = [&] {
        return platform::PlatformError(QStringLiteral("ファイル %1 を作成できません").arg(shown));
    };
    const QFileInfo target(path);
    if (target.isDir() || (target.exists() && !writable(target)))
        throw cannotCreate();
    const QFileInfo folder(target.absolutePath());
    if (!folder.isDir() || !writable(folder))
        throw cannotCreate();

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw cannotCreate();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        throw platform::PlatformError(QStringLiteral("ストリームへの書き込みエラー"));
    }
}

} // namespace exporting
