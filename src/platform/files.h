#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// Writing files so that nothing is lost: every file SEALDAY writes (seals of
// every type, the settings, batch outputs) goes through writeFileSafely.
namespace platform {

// Why a file was not written, and at which step.
struct WriteFailure {
    enum class Step { Create, Write, Changed /* not what was read */ };
    Step step = Step::Create;
    QString reason; // the system's words
};

// When a written file reaches the disk: before writeFileSafely returns, or
// with the next syncFileSystem (many new files, one sync: a batch). A file
// that replaces another is always synced first.
enum class Durability { SyncNow, SyncLater };

// Writes `bytes` as the whole content of `path`. A regular file (a symbolic
// link is followed) is replaced atomically: the bytes go to a temporary file
// beside it, are flushed and checked, synced (SyncNow), and only then renamed
// over it, keeping the old file's permissions, so any failure leaves the old
// file byte for byte. A target that exists but is no regular file (a FIFO, a
// device) is written into directly, never replaced. A file or folder nobody
// may write counts as read-only even for an administrator. Returns nothing on
// success.
std::optional<WriteFailure> writeFileSafely(const QString &path, const QByteArray &bytes,
                                            Durability durability = Durability::SyncNow);

// Writes a file's content bit by bit (a copy of a large file, then more);
// the system's reason when writing fails.
using ContentWriter = std::function<std::optional<QString>(QIODevice &)>;
// As above, with the content from `write`.
std::optional<WriteFailure> writeFileSafely(const QString &path, const ContentWriter &write,
                                            Durability durability = Durability::SyncNow);

// Which file a path names, following links; nothing when it does not exist.
// Two paths name the same file when their identities are equal.
struct FileIdentity {
    quint64 device = 0;
    quint64 node = 0;
    friend bool operator==(const FileIdentity &a, const FileIdentity &b) { return a.device == b.device && a.node == b.node; }
    friend bool operator!=(const FileIdentity &a, const FileIdentity &b) { return !(a == b); }
};
std::optional<FileIdentity> fileIdentity(const QString &path);

// A file's content as a short digest, to tell whether it is still the file
// that was read: a 64-bit hash over every byte (Qt's qHashBits, chained; a
// few gigabytes a second), not a cryptographic one: no one is expected to
// forge a change, only to make one.
class ContentHash {
public:
    void add(QByteArrayView bytes);
    QByteArray result() const;

private:
    size_t m_state = 0;
    quint64 m_length = 0;
};
// The digest of a device's content from its start; leaves it at its start.
QByteArray contentHashOf(QIODevice &device);

// What the system says of an open file without reading it: which file it
// is, its size and when it was last written (nanoseconds since 1970). Equal
// stamps mean an unchanged file to anything but a program that sets the time
// back on purpose, once the time is older than the system's clock steps: a
// file written again within the same few milliseconds keeps its time, so a
// stamp taken that soon after a write proves nothing (fileStamp gives none).
struct FileStamp {
    FileIdentity identity;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    friend bool operator==(const FileStamp &a, const FileStamp &b) {
        return a.identity == b.identity && a.size == b.size && a.modifiedNs == b.modifiedNs;
    }
};
std::optional<FileStamp> fileStamp(QFileDevice &file);
// The stamp, or none when its time is too recent to prove anything.
std::optional<FileStamp> settled(const FileStamp &stamp);

// Adds `tail` to the end of the file at `path`, which must still hold the
// `expectedSize` bytes whose content hash is `expectedHash` (empty: the size
// alone), and syncs it. The file is locked against other writers (another
// SEALDAY stamping it at the same moment) from the check to the sync; under
// the lock, a file whose stamp is still `readStamp` (taken when it was
// hashed) is not read again. A file nobody may write is refused, as
// writeFileSafely refuses it. The bytes that were there are never
// rewritten; when appending fails, the file is cut back to them.
std::optional<WriteFailure> appendToFile(const QString &path, qint64 expectedSize, const QByteArray &expectedHash,
                                         const std::optional<FileStamp> &readStamp, const QByteArray &tail);

// The words for a file that is no longer what was read.
QString changedSinceReadReason();

// Takes an exclusive lock on an open file, waiting a few seconds at most for
// another program's lock to go; the system's reason when it cannot.
std::optional<QString> lockFile(QFileDevice &file);

// Puts an open file's content on the disk; the system's reason when that fails.
std::optional<QString> syncFile(QFileDevice &file);

// Puts everything written on the file system of `folder` on the disk; the
// system's reason when that fails.
std::optional<QString> syncFileSystem(const QString &folder);

// Renames `from` over `to` in one step (both in one folder); the system's
// reason when that fails.
std::optional<QString> replaceFile(const QString &from, const QString &to);

// The permissions a new file gets here.
QFileDevice::Permissions newFilePermissions();

// The path as the file system sees it: Qt takes a name starting with ":" for
// a resource, here it is a file in the current folder like any other.
QString fileSystemPath(const QString &path);

// A file of a folder. QDir::filePath would take a name starting with ":" for
// a resource path and drop the folder.
QString pathInFolder(const QString &folder, const QString &name);


// The longest file name (one path component, in bytes of the system's
// encoding) the folder's file system takes.
qint64 maxFileNameBytes(const QString &folder);

// The system's own words for a few failures found before the system is asked.
enum class FileProblem { NotFound, PermissionDenied, IsFolder, NameTooLong };
QString systemReason(FileProblem problem);

// The system's words for an error code (errno; GetLastError on Windows), in
// Japanese for the failures a user can do something about (a full disk, no
// access, a read-only disk), else the system's own text; on Windows a file
// held open by another program or refused gets a second line saying what to
// do. Every file failure a user sees is said through this.
QString systemReason(int error);

// The code of the system call that just failed on this thread, and a way to
// clear it before a call so that an old code is not taken for its failure.
int lastSystemError();
void clearSystemError();

// Why a call on `file` just failed, from the system's code taken before
// anything else can change it; Qt's words only when the system gave none.
// Qt says "Unknown error" after a failed flush or commit where the code
// still says the disk is full.
QString fileFailure(const QIODevice &file);

} // namespace platform
