#pragma once

#include "cli/commandline.h"

#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

// The command line run in the test's own process, on 16 December 2026: its
// exit code and what it wrote to standard output and standard error.
struct InProcessRun {
    int code = 0;
    QString said, errors;
};

// A scratch file that goes away when it is closed. Windows' tmpfile() names
// its files in a way that tests running side by side can take at the same
// moment, and then returns no file at all.
inline FILE *scratchFile() {
#ifdef _WIN32
    const QString name = QDir::toNativeSeparators(
        QDir::tempPath() + QStringLiteral("/sealday-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    FILE *f = _wfopen(reinterpret_cast<const wchar_t *>(name.utf16()), L"w+bTD");
#else
    FILE *f = std::tmpfile();
#endif
    if (!f) {
        std::fprintf(stderr, "no scratch file for the command line's output\n");
        std::abort();
    }
    return f;
}

inline QString readBackAndClose(FILE *f) {
    std::rewind(f);
    QByteArray bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.append(buffer, qsizetype(n));
    std::fclose(f);
    return QString::fromUtf8(bytes);
}

inline InProcessRun runInProcess(QStringList args) {
    args.prepend(QStringLiteral("sealday"));
    FILE *out = scratchFile();
    FILE *err = scratchFile();
    InProcessRun run;
    run.code = cli::runCommandLine(args, out, err, QDate(2026, 12, 16));
    run.said = readBackAndClose(out);
    run.errors = readBackAndClose(err);
    return run;
}

// Standard input read from `input` while this lives, as a password or a PIN
// is given to the command line. Unbuffered, so that nothing of one run's
// input is left for the next.
class StandardInputFrom {
#ifdef _WIN32
    static int dup(int fd) { return _dup(fd); }
    static int dup2(int from, int to) { return _dup2(from, to); }
    static int fileno(FILE *f) { return _fileno(f); }
    static int close(int fd) { return _close(fd); }
#else
    static int dup(int fd) { return ::dup(fd); }
    static int dup2(int from, int to) { return ::dup2(from, to); }
    static int fileno(FILE *f) { return ::fileno(f); }
    static int close(int fd) { return ::close(fd); }
#endif

public:
    explicit StandardInputFrom(const QByteArray &input) : m_file(scratchFile()) {
        std::fwrite(input.constData(), 1, size_t(input.size()), m_file);
        std::fflush(m_file);
        std::rewind(m_file);
        std::setvbuf(stdin, nullptr, _IONBF, 0);
        m_saved = dup(0);
        dup2(fileno(m_file), 0);
        std::clearerr(stdin);
    }
    ~StandardInputFrom() {
        dup2(m_saved, 0);
        close(m_saved);
        std::clearerr(stdin);
        std::fclose(m_file);
    }
    StandardInputFrom(const StandardInputFrom &) = delete;
    StandardInputFrom &operator=(const StandardInputFrom &) = delete;

private:
    FILE *m_file;
    int m_saved;
};

