#pragma once

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace platform {

// A lock a process holds on a file while it lives, released when the
// process ends however it ends (flock on POSIX, an unshared open handle on
// Windows), so that another process can tell whether anyone holds it.
class HeldLock {
public:
    // The lock on `path` (made if missing); nothing when another holds it
    // or it cannot be made.
    static std::unique_ptr<HeldLock> take(const QString &path);
    ~HeldLock();
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

private:
    explicit HeldLock(qintptr handle) : m_handle(handle) {}
    qintptr m_handle;
};

// A folder of SEALDAY's own beside a file being written (".sealday-XXXXXX"),
// for the copies on the way, removed with what it holds when done. While it
// lives it holds the lock of its file "lock", so that a later run removes
// only folders a killed run left (removeStaleScratchFolders).
class ScratchFolder {
public:
    // Made in `folder`; the stale folders there are removed first.
    explicit ScratchFolder(const QString &folder);
    ~ScratchFolder();
    bool isValid() const { return m_lock != nullptr; }
    // The system's reason when it could not be made.
    QString failureReason() const { return m_failureReason; }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<HeldLock> m_lock;
    QString m_failureReason;
};

// The scratch folder name pattern, for QTemporaryDir and for what is ours.
inline constexpr auto kScratchFolderPattern = ".sealday-XXXXXX";
inline constexpr auto kScratchLockName = "lock";

// Removes the scratch folders in `folder` that runs ended without removing
// (killed, or the machine stopped): only real folders named as ours, older
// than `minimumAge` (one being made has no lock yet) and whose lock nobody
// holds. Links are removed, never followed. Returns how many went.
int removeStaleScratchFolders(const QString &folder, std::chrono::seconds minimumAge = std::chrono::minutes(5));

} // namespace platform
