#include "files.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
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
    return max > 0 ? max : 255;
}

QString systemReason(FileProblem problem) {
    int code = ENOENT;
    switch (problem) {
    case FileProblem::NotFound: code = ENOENT; break;
    case FileProblem::PermissionDenied: code = EACCES; break;
    case FileProblem::IsFolder: code = EISDIR; break;
    case FileProblem::NameTooLong: code = ENAMETOOLONG; break;
    }
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace platform
