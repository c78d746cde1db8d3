/*
 * Does the POSIX system calls behind the safe writing and appending in files.cpp. Calls that can
 * fail hand back either nothing or a reason, made by passing errno to systemReason, so the code
 * must be taken before another call can change it. Callers that go through Qt instead clear errno
 * first and read it after the failure. Locks and syncs work on the descriptor of a file the caller
 * has already opened and still owns.
 */
#include "files.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace platform {

std::optional<FileIdentity> fileIdentity(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(fileSystemPath(path)).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

qint64 maxFileNameBytes(const QString &folder) {
    const long max = ::pathconf(QFile::encodeName(fileSystemPath(folder)).constData(), _PC_NAME_MAX);
    // pathconf gives -1 both when it fails and when there is no fixed limit; either way 255 stands
    // in.
    return max > 0 ? max : 255;
}

std::optional<QString> syncFileSystem(const QString &folder) {
    const int fd = ::open(QFile::encodeName(fileSystemPath(folder)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return systemReason(errno);
    // syncfs covers the whole file system the descriptor lies on, so one call serves every new
    // file of a batch there.
    const int result = ::syncfs(fd);
    // Kept before close, which may set errno itself.
    const int error = errno;
    ::close(fd);
    if (result != 0)
        return systemReason(error);
    return std::nullopt;
}

std::optional<QString> replaceFile(const QString &from, const QString &to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return systemReason(errno);
    return std::nullopt;
}

std::optional<QString> syncFile(QFileDevice &file) {
    // fsync, not fdatasync: the time too, so that QSaveFile's own sync after
    // it finds nothing left to write (two journal commits cost a seal 20 %).
    if (::fsync(file.handle()) != 0)
        return systemReason(errno);
    return std::nullopt;
}

std::optional<FileStamp> fileStamp(QFileDevice &file) {
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0)
        return std::nullopt;
    const FileStamp stamp{{quint64(st.st_dev), quint64(st.st_ino)}, qint64(st.st_size),
                          qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    // A file modified less than two seconds ago gets no stamp here, so appendToFile compares its
    // bytes instead.
    return settled(stamp);
}

std::optional<QString> lockFile(QFileDevice &file) {
    for (int attempt = 0;; ++attempt) {
        if (::flock(file.handle(), LOCK_EX | LOCK_NB) == 0)
            return std::nullopt;
        // Only a lock held elsewhere is worth waiting for. Attempts 0 to 50 make 51 tries with 50
        // pauses of 100 ms, about five seconds in all.
        if (errno != EWOULDBLOCK || attempt == 50)
            return systemReason(errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

QFileDevice::Permissions newFilePermissions() {
    // The mask can be read only by setting another, so the second call puts it back at once; it
    // belongs to the whole process.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022 this gives 0644: the owner reads and writes, group and others read.
    const mode_t mode = 0666 & ~mask;
    QFileDevice::Permissions p;
    const std::pair<mode_t, QFileDevice::Permissions> bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner | QFileDevice::ReadUser}, {S_IWUSR, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {S_IRGRP, QFileDevice::ReadGroup}, {S_IWGRP, QFileDevice::WriteGroup},
        {S_IROTH, QFileDevice::ReadOther}, {S_IWOTH, QFileDevice::WriteOther}};
    for (const auto &[bit, permission] : bits)
        if (mode & bit)
            p |= permission;
    return p;
}

QString systemReason(FileProblem problem) {
    int code = ENOENT;
    switch (problem) {
    case FileProblem::NotFound: code = ENOENT; break;
    case FileProblem::PermissionDenied: code = EACCES; break;
    case FileProblem::IsFolder: code = EISDIR; break;
    case FileProblem::NameTooLong: code = ENAMETOOLONG; break;
    }
    return systemReason(code);
}

QString systemReason(int error) {
    switch (error) {
    case ENOSPC: return QStringLiteral("ディスクに空きがありません");
    case EDQUOT: return QStringLiteral("ディスクの割り当てを使い切りました");
    case EACCES:
    case EPERM: return QStringLiteral("アクセスが拒否されました");
    case EROFS: return QStringLiteral("読み取り専用のファイルシステムです");
    case ENOENT: return QStringLiteral("ファイルまたはフォルダがありません");
    case EISDIR: return QStringLiteral("ファイルではなくフォルダです");
    case ENOTDIR: return QStringLiteral("パスの途中にフォルダでないものがあります");
    case ENAMETOOLONG: return QStringLiteral("名前が長すぎます");
    case EMFILE:
    case ENFILE: return QStringLiteral("開いているファイルが多すぎます");
    case EFBIG: return QStringLiteral("ファイルが大きすぎます");
    case EEXIST: return QStringLiteral("同じ名前のファイルがあります");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("ファイルが使用中です");
    default: return QString::fromLocal8Bit(std::strerror(error));
    }
}

int lastSystemError() { return errno; }

// Zero matters to fileFailure: it then falls back on Qt's own words.
void clearSystemError() { errno = 0; }

} // namespace platform
