#pragma once

#include <QByteArray>
#include <QString>

#include "platform/files.h"

namespace exporting {

// Writes a seal file (any type) through platform::writeFileSafely, so a
// failed save leaves the file that was there as it was. Raises
// platform::PlatformError with "ファイル %s を作成できません" when the file cannot
// be created (no folder, no rights, a read-only file or folder, a name too
// long) and "ストリームへの書き込みエラー" when writing fails (a full disk), each
// followed by a line with the system's reason.
void writeFileAtomically(const QString &path, const QByteArray &bytes,
                         platform::Durability durability = platform::Durability::SyncNow);

} // namespace exporting
