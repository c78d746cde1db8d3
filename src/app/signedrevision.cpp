#include "signedrevision.h"

#include "platform/files.h"

#include <QFile>

RevisionCopy copySignedRevision(const QString &path, const QByteArray &contentHash, qint64 length, const QString &copyPath,
                                QString *why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return RevisionCopy::Failed;
    }
    if (platform::contentHashOf(file) != contentHash)
        return RevisionCopy::Changed;
    if (length <= 0 || length > file.size()) {
        *why = QStringLiteral("署名の範囲がファイルの外にあります");
        return RevisionCopy::Failed;
    }
    QFile copy(copyPath);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *why = copy.errorString();
        return RevisionCopy::Failed;
    }
    // A revision may be most of a large file: copied a piece at a time.
    for (qint64 left = length; left > 0;) {
        const QByteArray piece = file.read(std::min<qint64>(left, qint64(1) << 20));
        if (piece.isEmpty() || copy.write(piece) != piece.size()) {
            *why = piece.isEmpty() ? file.errorString() : copy.errorString();
            copy.remove();
            return RevisionCopy::Failed;
        }
        left -= piece.size();
    }
    if (!copy.flush()) {
        *why = copy.errorString();
        copy.remove();
        return RevisionCopy::Failed;
    }
    copy.close();
    return RevisionCopy::Copied;
}
