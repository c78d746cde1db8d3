#include "files.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <io.h>
#include <cstring>
#include <windows.h>

#include "windowserror.h"

namespace platform {

namespace {

std::wstring wide(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }


} // namespace

std::optional<FileIdentity> fileIdentity(const QString &path) {
    // Access 0 asks for metadata alone, and full sharing lets this succeed on files others have
    // open. FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened.
    HANDLE h = CreateFileW(wide(fileSystemPath(path)).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

qint64 maxFileNameBytes(const QString &folder) {
    // Names are UTF-16 on Windows; the limit counts UTF-16 units, and a name
    // is measured here in the local 8-bit encoding, never longer than that.
    const QString root = QFileInfo(folder).absoluteFilePath().left(3);
    // The first three characters are a drive root such as C:/, with the trailing slash the volume
    // query requires. When the query fails, 255 is the answer.
    DWORD maxComponent = 0;
    if (GetVolumeInformationW(wide(root).c_str(), nullptr, 0, nullptr, &maxComponent, nullptr, nullptr, 0) && maxComponent)
        return maxComponent;
    return 255;
}

// Windows cannot put one file system on the disk without administrator
// rights: every replaced file is flushed as it is renamed (replaceFile).
std::optional<QString> syncFileSystem(const QString &folder) {
    if (!QFileInfo(fileSystemPath(folder)).isDir())
        return systemReason(int(ERROR_PATH_NOT_FOUND));
    return std::nullopt;
}

std::optional<QString> replaceFile(const QString &from, const QString &to) {
    HANDLE h = CreateFileW(wide(from).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return systemReason(int(GetLastError()));
    const bool flushed = FlushFileBuffers(h);
    const DWORD flushError = GetLastError();
    CloseHandle(h);
    if (!flushed)
        return systemReason(int(flushError));
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return systemReason(int(GetLastError()));
    return std::nullopt;
}

std::optional<QString> syncFile(QFileDevice &file) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle))
        return systemReason(int(GetLastError()));
    return std::nullopt;
}

std::optional<FileStamp> fileStamp(QFileDevice &file) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    // 100 ns steps since 1601; the stamp counts nanoseconds since 1970, as POSIX does.
    const qint64 written = qint64((quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) -
                           116444736000000000LL;
    // The 1601 offset is subtracted before the factor 100: the offset alone times 100 is about
    // 1.16e19, beyond the 9.2e18 a qint64 holds. 10000000 steps after 1970 give 1000000000 ns, one
    // second.
    return settled(FileStamp{{info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow},
                             qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow), written * 100});
}

std::optional<QString> lockFile(QFileDevice &file) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    for (int attempt = 0;; ++attempt) {
        OVERLAPPED at{};
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at))
            return std::nullopt;
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION || attempt == 50)
            return systemReason(int(error));
        Sleep(100);
    }
}

// Windows files carry only a read-only flag here: a new file is writable,
// which Qt shows as read and write for everybody.
QFileDevice::Permissions newFilePermissions() {
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
           QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
}

QString systemReason(FileProblem problem) {
    DWORD code = ERROR_FILE_NOT_FOUND;
    switch (problem) {
    case FileProblem::NotFound: code = ERROR_PATH_NOT_FOUND; break;
    case FileProblem::PermissionDenied: code = ERROR_ACCESS_DENIED; break;
    case FileProblem::IsFolder: code = ERROR_ACCESS_DENIED; break;
    case FileProblem::NameTooLong: code = ERROR_FILENAME_EXCED_RANGE; break;
    }
    return systemReason(int(code));
}

QString systemReason(int error) {
    constexpr DWORD kDiskQuotaExceeded = 1295; // ERROR_DISK_QUOTA_EXCEEDED; mingw-w64's headers lack it
    // Windows' words say what went wrong, not what to do: a file open in
    // another program (Excel, a PDF viewer) or read-only is the usual cause.
    // Replacing a file another program holds open is refused as access denied.
    const QString closeFirst = QStringLiteral("ほかのプログラムで開いているときは、閉じてからやり直してください");
    const QString closeOrSaveElsewhere = QStringLiteral(
        "ほかのプログラムで開いているときは閉じてからやり直し、読み取り専用のときは別の名前か別のフォルダに保存してください");
    switch (DWORD(error)) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return QStringLiteral("ディスクに空きがありません");
    case kDiskQuotaExceeded: return QStringLiteral("ディスクの割り当てを使い切りました");
    case ERROR_ACCESS_DENIED: return QStringLiteral("アクセスが拒否されました\n") + closeOrSaveElsewhere;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return windowsErrorText(DWORD(error)) + QLatin1Char('\n') + closeFirst;
    case ERROR_WRITE_PROTECT: return QStringLiteral("読み取り専用のディスクです");
    default: return windowsErrorText(DWORD(error));
    }
}

int lastSystemError() { return int(GetLastError()); }

void clearSystemError() { SetLastError(0); }

} // namespace platform
