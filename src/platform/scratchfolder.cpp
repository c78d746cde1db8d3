#include "scratchfolder.h"

#include "files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

namespace platform {

namespace {

bool isScratchName(const QString &name) {
    // QTemporaryDir puts six letters or digits for the X's.
    static const QRegularExpression ours(QStringLiteral("^\\.sealday-[A-Za-z0-9]{6}$"));
    return ours.match(name).hasMatch();
}

// Each folder's stale scratch folders once a process: a batch writes many
// routes into one folder.
bool firstTimeIn(const QString &folder) {
    static QMutex mutex;
    static QSet<QString> cleaned;
    const QMutexLocker locker(&mutex);
    const QString key = QFileInfo(folder).absoluteFilePath();
    if (cleaned.contains(key))
        return false;
    cleaned.insert(key);
    return true;
}

// The pattern of a new scratch folder in `folder`, the stale ones gone.
QString newScratchPattern(const QString &folder) {
    if (firstTimeIn(folder))
        removeStaleScratchFolders(folder);
    return QDir(folder).filePath(QLatin1String(kScratchFolderPattern));
}

} // namespace

ScratchFolder::ScratchFolder(const QString &folder) : m_dir((clearSystemError(), newScratchPattern(folder))) {
    if (!m_dir.isValid()) {
        const int error = lastSystemError();
        m_failureReason = error != 0 ? systemReason(error) : m_dir.errorString();
        return;
    }
    clearSystemError();
    m_lock = HeldLock::take(m_dir.filePath(QLatin1String(kScratchLockName)));
    if (!m_lock) {
        const int error = lastSystemError();
        m_failureReason = error != 0 ? systemReason(error) : systemReason(FileProblem::PermissionDenied);
    }
}

ScratchFolder::~ScratchFolder() {
    // The lock first: Windows removes no file that is open.
    m_lock.reset();
}

int removeStaleScratchFolders(const QString &folder, std::chrono::seconds minimumAge) {
    int removed = 0;
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-minimumAge.count());
    const QFileInfoList entries =
        QDir(fileSystemPath(folder)).entryInfoList({QStringLiteral(".sealday-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (!isScratchName(entry.fileName()) || entry.isSymLink() || !entry.isDir() ||
            entry.lastModified().toUTC() > before)
            continue;
        {
            // Held: a run at work (its route can take longer than minimumAge).
            const auto lock = HeldLock::take(QDir(entry.filePath()).filePath(QLatin1String(kScratchLockName)));
            if (!lock)
                continue;
        }
        if (QDir(entry.filePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

} // namespace platform
