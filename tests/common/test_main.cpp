// One main for every test program: Qt's offscreen platform unless the caller
// chose one, Qt's test paths so the user's settings are never touched, and the
// application's set-up (fonts, tooltips, icon), and the PDF module of this build.
#include "app/appsetup.h"
#include "platform/console.h"

#include <QApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>

// The frames of a crash, as module and offset: addr2line -e MODULE OFFSET
// (plus the module's image base) names the line on the host.
static void printFrames(const CONTEXT &at) {
    CONTEXT context = at;
    for (int frame = 0; frame < 32 && context.Rip; ++frame) {
        HMODULE module = nullptr;
        char name[MAX_PATH] = "?";
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCSTR>(context.Rip), &module))
            GetModuleFileNameA(module, name, sizeof name);
        std::fprintf(stderr, "  #%d %s+0x%llx\n", frame, name,
                     static_cast<unsigned long long>(context.Rip - reinterpret_cast<DWORD64>(module)));
        DWORD64 base = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &base, nullptr);
        if (!function) { // a leaf function: its return address is on top of the stack
            context.Rip = *reinterpret_cast<DWORD64 *>(context.Rsp);
            context.Rsp += 8;
            continue;
        }
        void *handlerData = nullptr;
        DWORD64 establisher = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context.Rip, function, &context, &handlerData, &establisher, nullptr);
    }
}

// A crash outside a test's body (set-up, tear-down, another thread) must
// fail the run: under Wine the debugger it starts ends the program with 0.
static LONG WINAPI reportCrash(EXCEPTION_POINTERS *e) {
    std::fprintf(stderr, "crash: exception 0x%08lx at %p\n", e->ExceptionRecord->ExceptionCode,
                 e->ExceptionRecord->ExceptionAddress);
    printFrames(*e->ContextRecord);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

int main(int argc, char **argv) {
#ifdef Q_OS_WIN
    SetUnhandledExceptionFilter(reportCrash);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    // --sealday-env=NAME=VALUE: ctest's way of giving each run its locale and
    // paths (a test property cannot carry more than one variable through test
    // discovery). Set before anything reads the environment.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        const QByteArray prefix("--sealday-env=");
        if (arg.startsWith(prefix) && arg.indexOf('=', prefix.size()) > prefix.size()) {
            const QByteArray setting = arg.mid(prefix.size());
            const qsizetype eq = setting.indexOf('=');
            qputenv(setting.left(eq).constData(), setting.mid(eq + 1));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
#ifdef SEALDAY_PDF_MODULE_PATH
    // The test programs live apart from the program, beside which the PDF module is looked for.
    // Made absolute (under Wine a drive-less path names the current drive),
    // and kept when given: a test's own child, run from another folder, inherits its parent's.
    if (qEnvironmentVariableIsEmpty("SEALDAY_PDF_MODULE"))
        qputenv("SEALDAY_PDF_MODULE", QFileInfo(QString::fromUtf8(SEALDAY_PDF_MODULE_PATH)).absoluteFilePath().toUtf8());
#endif
#ifdef SEALDAY_TOKEN_WORKER_PATH
    qputenv("SEALDAY_TOKEN_WORKER", SEALDAY_TOKEN_WORKER_PATH); // the worker that holds a token's module
#endif
#ifndef Q_OS_WIN
    // A run meant for a Japanese desktop must not pass by running in C
    // instead: a locale that is asked for must be there (scripts/test.sh
    // makes the ones the tests use).
    if (!std::setlocale(LC_ALL, "")) {
        std::fprintf(stderr, "the locale %s is not installed (locale-gen)\n", qgetenv("LC_ALL").constData());
        return 1;
    }
#endif
    int result = 0;
    {
        QApplication app(argc, argv);
        setUpApplication(app);
        result = RUN_ALL_TESTS();
    }
    return platform::finishProcess(result);
}
