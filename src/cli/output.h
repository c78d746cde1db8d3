#pragma once

#include "platform/error.h"

#include <QString>

#include <cstdio>

// What the command line says and how it ends: its exit codes, its one
// problem type and how a line reaches the terminal.
namespace cli {

enum ExitCode { Success = 0, WriteFailed = 1, UsageError = 2, SignatureBroken = 3, SignatureNeedsLook = 4 };

// A refusal, bad input or a failed write, thrown by the steps of a command
// and caught once where the command (or a batch row) ends. `option` names the
// option or column the user gave ("--upper"), `why` says what is wrong.
class Problem : public platform::PlatformError {
public:
    Problem(QString what, QString why, int code = UsageError)
        : platform::PlatformError(joined(what, why)), option(std::move(what)), why(std::move(why)), code(code) {}
    QString text() const { return message(); }

    QString option;
    QString why;
    int code;

private:
    static QString joined(const QString &what, const QString &why) {
        return what.isEmpty() ? why : what + QStringLiteral(": ") + why;
    }
};

// The output name that means standard output.
inline const QString kStandardOutput = QStringLiteral("-");

// A line on a terminal, in the terminal's encoding.
void say(FILE *stream, const QString &text);

} // namespace cli
