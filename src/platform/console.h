#pragma once

#include <QString>

#include <cstdio>

// The command line's standard streams.
namespace platform {

// Connects the standard streams of a program started from a console (Windows
// starts a windowed program without them) and makes them binary, so that a
// picture written to standard output arrives byte for byte.
void attachStandardStreams();

// Writes `text` to a standard stream: a console shows every character (on
// Windows whatever its code page); a file or a pipe gets UTF-8.
void writeText(FILE *stream, const QString &text);

} // namespace platform
