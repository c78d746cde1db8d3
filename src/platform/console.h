#pragma once

#include <QString>

#include <cstdio>
#include <optional>

// The command line's standard streams.
namespace platform {

// Connects the standard streams of a program started from a console (Windows
// starts a windowed program without them) and makes them binary, so that a
// picture written to standard output arrives byte for byte.
void attachStandardStreams();

// Writes `text` to a standard stream: a console shows every character (on
// Windows whatever its code page); a file or a pipe gets UTF-8.
void writeText(FILE *stream, const QString &text);

// The first command-line argument that is no UTF-8 text, as Qt reads every
// argument on Linux (a Shift_JIS name, a Latin-1 file name), named by its
// option ("--lower") or its place; nothing when all are text. Windows gives
// arguments as UTF-16: there, nothing.
std::optional<QString> undecodableArgument(int argc, char **argv);

// The program's last step, once its application object and all it wrote are
// gone: returns `code` for main to return. On Windows the process ends here,
// its streams flushed, without the C runtime's library teardown: winpthread's
// key lock, which threads that ended still count as held, makes libstdc++'s
// teardown wait for it for ever.
int finishProcess(int code);

} // namespace platform
