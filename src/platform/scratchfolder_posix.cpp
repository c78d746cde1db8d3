#include "scratchfolder.h"

#include "files.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

std::unique_ptr<HeldLock> HeldLock::take(const QString &path) {
    // flock, not fcntl: its lock belongs to this open file, so another open
    // in the same process sees it too, and the system drops it when the
    // process dies.
    const int fd = ::open(QFile::encodeName(fileSystemPath(path)).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<HeldLock>(new HeldLock(fd));
}

HeldLock::~HeldLock() { ::close(int(m_handle)); }

} // namespace platform
