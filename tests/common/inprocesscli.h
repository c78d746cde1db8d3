#pragma once

#include "cli/commandline.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdio>

// The command line run in the test's own process, on 16 December 2026: its
// exit code and what it wrote to standard output and standard error.
struct InProcessRun {
    int code = 0;
    QString said, errors;
};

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
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    InProcessRun run;
    run.code = cli::runCommandLine(args, out, err, QDate(2026, 12, 16));
    run.said = readBackAndClose(out);
    run.errors = readBackAndClose(err);
    return run;
}
