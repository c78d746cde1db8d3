#pragma once

#include <QByteArray>
#include <QString>

// The revision a signature covers is the file's first bytes, up to the end
// of the update it was made in.
enum class RevisionCopy {
    Copied,
    Changed, // the file is no longer the one read: its signatures may be others
    Failed,
};
// The first `length` bytes of the file at `path` written to a new file
// `copyPath`, while the file is still the one whose content hash
// (platform::contentHashOf) is `contentHash`. `why` says what failed.
RevisionCopy copySignedRevision(const QString &path, const QByteArray &contentHash, qint64 length, const QString &copyPath,
                                QString *why);
