#include "scratchfolder.h"

#include "files.h"

#include <QDir>

#include <windows.h>

namespace platform {

std::unique_ptr<HeldLock> HeldLock::take(const QString &path) {
    // Opened without sharing: while this handle lives no other open
    // succeeds (ERROR_SHARING_VIOLATION), and Windows closes it when the
    // process dies.
    const std::wstring name = QDir::toNativeSeparators(fileSystemPath(path)).toStdWString();
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::unique_ptr<HeldLock>(new HeldLock(reinterpret_cast<qintptr>(h)));
}

HeldLock::~HeldLock() { CloseHandle(reinterpret_cast<HANDLE>(m_handle)); }

} // namespace platform
