/* uninstall.exe, what Apps & features and the user start to remove SEALDAY.
 *
 * NSIS's uninstaller (uninstall.dat beside this program) hands itself to a
 * copy in %TEMP% and ends at once with exit code 0, whatever the copy then
 * does. So this program does what NSIS's documentation tells a caller to do
 * to learn the outcome: it copies the uninstaller out of the folder, runs the
 * copy with _?=<folder> and waits for it, and ends with its exit code (2 when
 * SEALDAY runs and a silent run, /S, changes nothing).
 *
 * While it waits, its own file must not hold the folder: a running program's
 * file cannot be deleted, but it can be moved, so it moves itself into the
 * copy's folder in %TEMP% and back when nothing was removed. It is C, linked
 * statically, so that it holds none of the folder's DLLs either. */
#include <windows.h>

#include <wchar.h>

#define PATH_CHARS 32768

static wchar_t self[PATH_CHARS], own[PATH_CHARS], folder[PATH_CHARS], work[PATH_CHARS], copy[PATH_CHARS], moved[PATH_CHARS];
static wchar_t commandLine[2 * PATH_CHARS];

/* The arguments after the program's own name, as typed. */
static const wchar_t *argumentsAfterProgramName(const wchar_t *line) {
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        if (*line)
            ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

/* Whether the arguments hold /S on its own, as NSIS reads it. */
static int silent(const wchar_t *arguments) {
    for (const wchar_t *p = arguments; (p = wcsstr(p, L"/S")) != NULL; p += 2) {
        const int starts = p == arguments || p[-1] == L' ' || p[-1] == L'\t';
        const int ends = p[2] == 0 || p[2] == L' ' || p[2] == L'\t';
        if (starts && ends)
            return 1;
    }
    return 0;
}

/* What earlier runs left in %TEMP% (their own moved file, once it ended). */
static void removeEarlierRuns(const wchar_t *temp) {
    static wchar_t pattern[PATH_CHARS], file[PATH_CHARS];
    swprintf(pattern, PATH_CHARS, L"%lsSEALDAY-uninstall-*", temp);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        swprintf(file, PATH_CHARS, L"%ls%ls\\waiting.exe", temp, found.cFileName);
        DeleteFileW(file);
        swprintf(file, PATH_CHARS, L"%ls%ls", temp, found.cFileName);
        RemoveDirectoryW(file);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR unused, int show) {
    (void)instance, (void)previous, (void)unused, (void)show;
    const DWORD length = GetModuleFileNameW(NULL, self, PATH_CHARS);
    if (length == 0 || length >= PATH_CHARS)
        return 1;
    wcscpy(own, self);
    wchar_t *slash = wcsrchr(own, L'\\');
    if (!slash)
        return 1;
    *slash = 0;
    wcscpy(folder, own);
    const wchar_t *arguments = argumentsAfterProgramName(GetCommandLineW());
    /* _?= must come last, as for NSIS's uninstaller: the folder to remove. */
    const wchar_t *given = wcsstr(arguments, L"_?=");
    if (given && given[3])
        wcscpy(folder, given + 3);

    DWORD temp = GetTempPathW(PATH_CHARS - 64, work);
    if (temp == 0 || temp >= PATH_CHARS - 64)
        return 1;
    removeEarlierRuns(work);
    swprintf(work + temp, 64, L"SEALDAY-uninstall-%lu", GetCurrentProcessId());
    CreateDirectoryW(work, NULL);
    swprintf(copy, PATH_CHARS, L"%ls\\uninstall.exe", work);
    swprintf(moved, PATH_CHARS, L"%ls\\waiting.exe", work);
    swprintf(commandLine, PATH_CHARS, L"%ls\\uninstall.dat", folder);
    if (!CopyFileW(commandLine, copy, FALSE)) {
        RemoveDirectoryW(work);
        return 1;
    }
    const int isMoved = _wcsicmp(own, folder) == 0 && MoveFileExW(self, moved, 0);

    swprintf(commandLine, sizeof commandLine / sizeof *commandLine, L"\"%ls\" %ls_?=%ls", copy,
             silent(arguments) ? L"/S " : L"", folder);
    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {0};
    DWORD code = 1;
    if (CreateProcessW(copy, commandLine, NULL, NULL, FALSE, 0, NULL, work, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        if (!GetExitCodeProcess(process.hProcess, &code))
            code = 1;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (code != 0 && isMoved)
        MoveFileExW(moved, self, 0);
    DeleteFileW(copy);
    /* This program's own file goes when Windows next starts, where the user
     * may ask that; otherwise it stays in %TEMP%, as NSIS's own copy does. */
    if (code == 0 && isMoved)
        MoveFileExW(moved, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    RemoveDirectoryW(work);
    return (int)code;
}
