/*
 * Saves bytes through the platform's file writer and turns a reported failure into a PlatformError
 * of two lines, the message and then the system's reason.
 */
#include "savefile.h"

#include "platform/error.h"
#include "platform/files.h"

#include <QDir>
#include <QFileInfo>

namespace exporting {

void writeFileAtomically(const QString &path, const QByteArray &bytes, platform::Durability durability) {
    const auto failure = platform::writeFileSafely(path, bytes, durability);
    if (!failure)
        return;
    // The path is resolved to its absolute form so that a message about a relative name shows
    // which folder was meant.
    const QString shown = QDir::toNativeSeparators(QFileInfo(platform::fileSystemPath(path)).absoluteFilePath());
    if (failure->step == platform::WriteFailure::Step::Create)
        throw platform::PlatformError(QStringLiteral("ファイル %1 を作成できません\n%2").arg(shown, failure->reason));
    throw platform::PlatformError(QStringLiteral("ストリームへの書き込みエラー\n%1: %2").arg(shown, failure->reason));
}

} // namespace exporting
