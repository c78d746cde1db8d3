#pragma once

#include <QByteArray>
#include <QString>

namespace exporting {

// Writes `bytes` to `path` (every type the seal is saved in). The bytes go to a temporary file in
// the same folder that replaces the target only when all of them are written,
// so a failed save leaves the file that was there as it was. Raises
// platform::PlatformError with "ファイル %s を作成できません" when the file cannot
// be created (no folder, no rights, a read-only file or folder) and
// "ストリームへの書き込みエラー" when writing fails.
void WriteFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace exporting
