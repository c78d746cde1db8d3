/*
 * Writes the leading bytes of a file out as a new file, after checking that the source's content
 * still has the expected hash. Failures put their text in `why`; a changed file is told by the
 * return value alone.
 */
#include "signedrevision.h"

#include "platform/files.h"

#include <QFile>

RevisionCopy copySignedRevision(const QString &path, const QByteArray &contentHash, qint64 length, const QString &copyPath,
                                QString *why) {
    QFile file(path);
    platform::clearSystemError();
    if (!file.open(QIODevice::ReadOnly)) {
        *why = platform::fileFailure(file);
        return RevisionCopy::Failed;
    }
    if (platform::contentHashOf(file) != contentHash)
        return RevisionCopy::Changed;
    if (length <= 0 || length > file.size()) {
        *why = QStringLiteral("署名の範囲がファイルの外にあります");
        return RevisionCopy::Failed;
    }
    QFile copy(copyPath);
    platform::clearSystemError();
    // NewOnly fails when copyPath already exists, so the remove() calls below delete only a file
    // made here.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *why = platform::fileFailure(copy);
        return RevisionCopy::Failed;
    }
    // A revision may be most of a large file: copied a piece at a time.
    for (qint64 left = length; left > 0;) {
        platform::clearSystemError();
        const QByteArray piece = file.read(std::min<qint64>(left, qint64(1) << 20));
        // `length` was checked against the size, so an empty piece here is a failed read, not a
        // normal end.
        if (piece.isEmpty() || copy.write(piece) != piece.size()) {
            *why = piece.isEmpty() ? platform::fileFailure(file) : platform::fileFailure(copy);
            copy.remove();
            return RevisionCopy::Failed;
        }
        left -= piece.size();
    }
    platform::clearSystemError();
    if (!copy.flush()) {
        *why = platform::fileFailure(copy);
        copy.remove();
        return RevisionCopy::Failed;
    }
    copy.close();
    return RevisionCopy::Copied;
}
