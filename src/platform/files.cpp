#include "files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QHashFunctions>
#include <QtEndian>

#include <algorithm>

namespace platform {

namespace {

constexpr QFileDevice::Permissions kAnyWrite =
    QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;

bool writable(const QFileInfo &info) { return info.isWritable() && (info.permissions() & kAnyWrite); }

WriteFailure failed(WriteFailure::Step step, const QString &reason) { return {step, reason}; }

// A FIFO or a device keeps its place: its reader or driver gets the bytes.
std::optional<WriteFailure> writeInto(const QString &path, const ContentWriter &write) {
    QFile file(path);
    clearSystemError();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(WriteFailure::Step::Create, fileFailure(file));
    if (const auto reason = write(file))
        return failed(WriteFailure::Step::Write, *reason);
    return std::nullopt;
}

// A path the system would refuse for its length, in a part or whole: the
// folder it names cannot be there, and "not found" would send the user
// looking for it.
bool tooLong(const QString &path) {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() >= 4096) // PATH_MAX on Linux; Windows' long paths go further
        return true;
    for (const QByteArray &part : bytes.split('/'))
        if (part.size() > 255)
            return true;
    return false;
}

} // namespace

QString fileSystemPath(const QString &path) {
    return path.startsWith(QLatin1Char(':')) ? QStringLiteral("./") + path : path;
}

QString pathInFolder(const QString &folder, const QString &name) {
    if (folder.isEmpty())
        return fileSystemPath(name);
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

namespace {

// The bytes in a temporary file beside the target, renamed over it unsynced:
// atomic as ever, on the disk with the next syncFileSystem.
std::optional<WriteFailure> replaceUnsynced(const QFileInfo &real, const ContentWriter &write) {
    QString written;
    {
        QTemporaryFile file(real.absolutePath() + QStringLiteral("/.") + real.fileName() + QStringLiteral(".XXXXXX"));
        clearSystemError();
        if (!file.open())
            return failed(WriteFailure::Step::Create, fileFailure(file));
        if (const auto reason = write(file))
            return failed(WriteFailure::Step::Write, *reason);
        clearSystemError();
        if (!file.flush())
            return failed(WriteFailure::Step::Write, fileFailure(file));
        file.setPermissions(real.exists() ? real.permissions() : newFilePermissions());
        file.setAutoRemove(false);
        written = file.fileName();
    } // closed for real: Windows renames no file that is still open
    if (const auto reason = replaceFile(written, real.absoluteFilePath())) {
        QFile::remove(written);
        return failed(WriteFailure::Step::Write, *reason);
    }
    return std::nullopt;
}

} // namespace

std::optional<WriteFailure> writeFileSafely(const QString &path, const QByteArray &bytes, Durability durability) {
    return writeFileSafely(
        path,
        [&bytes](QIODevice &file) -> std::optional<QString> {
            clearSystemError();
            if (file.write(bytes) != bytes.size())
                return fileFailure(file);
            return std::nullopt;
        },
        durability);
}

std::optional<WriteFailure> writeFileSafely(const QString &givenPath, const ContentWriter &write, Durability durability) {
    const QString path = fileSystemPath(givenPath);
    const QFileInfo target(path); // through links
    if (target.isDir())
        return failed(WriteFailure::Step::Create, systemReason(FileProblem::IsFolder));
    if (target.exists() && !target.isFile())
        return writeInto(path, write);
    if (target.exists() && !writable(target))
        return failed(WriteFailure::Step::Create, systemReason(FileProblem::PermissionDenied));

    // A link is replaced at its target, in the target's folder.
    const QFileInfo real(target.isSymLink() ? target.symLinkTarget() : target.absoluteFilePath());
    const QFileInfo folder(real.absolutePath());
    if (!folder.isDir())
        return failed(WriteFailure::Step::Create,
                      systemReason(tooLong(real.absoluteFilePath()) ? FileProblem::NameTooLong : FileProblem::NotFound));
    if (!writable(folder))
        return failed(WriteFailure::Step::Create, systemReason(FileProblem::PermissionDenied));
    if (QFile::encodeName(real.fileName()).size() > maxFileNameBytes(folder.absoluteFilePath()))
        return failed(WriteFailure::Step::Create, systemReason(FileProblem::NameTooLong));

    // Later is soon enough for a new file; a file that is there is replaced
    // only by bytes known to be on the disk, or a failing disk loses it.
    if (durability == Durability::SyncLater && !real.exists())
        return replaceUnsynced(real, write);
    QSaveFile file(path);
    clearSystemError();
    if (!file.open(QIODevice::WriteOnly))
        return failed(WriteFailure::Step::Create, fileFailure(file));
    // The buffer's last bytes reach the disk only at flush: a full disk shows
    // there, and commit() would not tell it.
    std::optional<QString> reason = write(file);
    clearSystemError();
    if (!reason && !file.flush())
        reason = fileFailure(file);
    // QSaveFile syncs too, but takes no notice when that fails: a disk that
    // cannot keep the bytes must not get the old file replaced.
    if (!reason)
        reason = syncFile(file);
    if (reason) {
        file.cancelWriting();
        return failed(WriteFailure::Step::Write, *reason);
    }
    clearSystemError();
    if (!file.commit())
        return failed(WriteFailure::Step::Write, fileFailure(file));
    return std::nullopt;
}

QString fileFailure(const QIODevice &file) {
    const int error = lastSystemError();
    return error != 0 ? systemReason(error) : file.errorString();
}

QString changedSinceReadReason() { return QStringLiteral("ファイルは読み込んだ後に変更されています"); }

std::optional<FileStamp> settled(const FileStamp &stamp) {
    // File times move in the kernel's clock steps (a few milliseconds): a
    // file written within the last two seconds could be written again with
    // the same time.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000000;
    if (stamp.modifiedNs > now - qint64(2) * 1000000000)
        return std::nullopt;
    return stamp;
}

void ContentHash::add(QByteArrayView bytes) {
    m_state = qHashBits(bytes.data(), size_t(bytes.size()), m_state);
    m_length += quint64(bytes.size());
}

QByteArray ContentHash::result() const {
    QByteArray digest(16, Qt::Uninitialized);
    qToLittleEndian(quint64(m_state), digest.data());
    qToLittleEndian(m_length, digest.data() + 8);
    return digest;
}

QByteArray contentHashOf(QIODevice &device) {
    ContentHash hash;
    if (!device.seek(0))
        return {};
    for (;;) {
        const QByteArray chunk = device.read(qint64(1) << 20);
        if (chunk.isEmpty())
            break;
        hash.add(chunk);
    }
    device.seek(0); // where a reader expects a device it is given
    return hash.result();
}

std::optional<WriteFailure> appendToFile(const QString &givenPath, qint64 expectedSize, const QByteArray &expectedHash,
                                         const std::optional<FileStamp> &readStamp, const QByteArray &tail) {
    const QString path = fileSystemPath(givenPath);
    if (QFileInfo(path).exists() && !writable(QFileInfo(path)))
        return failed(WriteFailure::Step::Create, systemReason(FileProblem::PermissionDenied));
    QFile file(path);
    clearSystemError();
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return failed(WriteFailure::Step::Create, fileFailure(file));
    if (const auto reason = lockFile(file))
        return failed(WriteFailure::Step::Create, *reason);
    if (file.size() != expectedSize)
        return failed(WriteFailure::Step::Changed, changedSinceReadReason());
    // The same file, size and time as when its bytes were hashed: unchanged,
    // and a large file is not read again. Anything else: its bytes decide.
    const bool sameStamp = readStamp && fileStamp(file) == readStamp;
    if (!expectedHash.isEmpty() && !sameStamp) {
        ContentHash hash;
        QByteArray chunk;
        for (qint64 left = expectedSize; left > 0; left -= chunk.size()) {
            clearSystemError();
            chunk = file.read(std::min<qint64>(left, qint64(1) << 20));
            if (chunk.isEmpty())
                return failed(WriteFailure::Step::Create, fileFailure(file));
            hash.add(chunk);
        }
        if (hash.result() != expectedHash)
            return failed(WriteFailure::Step::Changed, changedSinceReadReason());
    }
    // Whatever fails after the first byte, the file is cut back to what it was.
    auto undo = [&](const QString &reason) {
        file.resize(expectedSize);
        syncFile(file);
        return failed(WriteFailure::Step::Write, reason);
    };
    clearSystemError();
    if (!file.seek(expectedSize) || file.write(tail) != tail.size())
        return undo(fileFailure(file));
    if (const auto reason = syncFile(file))
        return undo(*reason);
    return std::nullopt; // the lock goes with the file's closing
}

} // namespace platform
