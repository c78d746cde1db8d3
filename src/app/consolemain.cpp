// sealday.com, the console twin of sealday.exe: a console program, so that
// `sealday ...` typed in cmd or PowerShell (PATHEXT finds .COM before .EXE)
// is waited for, prints into that console and sets %ERRORLEVEL%, which the
// windowed sealday.exe cannot. It makes files as sealday.exe does; asked for
// the window, it starts sealday.exe and returns at once.
#include "commandlineentry.h"

#include "platform/console.h"
#include "platform/windowserror.h"

#include <QString>

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// What follows the program's own name on the command line, as typed: the
// window program gets the arguments exactly as they came.
std::wstring argumentsAfterProgramName(const wchar_t *commandLine) {
    const wchar_t *p = commandLine;
    // The name ends at the closing quote, or at the first blank when unquoted.
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            ++p;
        if (*p)
            ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            ++p;
    }
    return p;
}

int startWindowProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0) {
            platform::writeText(stderr, QStringLiteral("sealday: %1\n").arg(platform::windowsErrorText(GetLastError())));
            return 1;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    // sealday.com's own folder and name, sealday.exe's extension.
    const auto dot = path.find_last_of(L'.');
    if (dot != std::wstring::npos && path.find_first_of(L"\\/", dot) == std::wstring::npos)
        path.resize(dot);
    path += L".exe";
    std::wstring commandLine = L"\"" + path + L"\"" + argumentsAfterProgramName(GetCommandLineW());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        const DWORD error = GetLastError();
        platform::writeText(stderr, QStringLiteral("sealday: %1 を起動できません（%2）\n")
                                        .arg(QString::fromStdWString(path), platform::windowsErrorText(error)));
        return 1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

} // namespace

int main(int argc, char *argv[]) {
    if (!argumentsOpenWindow(argc, argv))
        return platform::finishProcess(runCommandLineProgram(argc, argv));
    return platform::finishProcess(startWindowProgram());
}
