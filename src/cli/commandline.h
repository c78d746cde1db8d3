#pragma once

#include "output.h"

#include <QDate>
#include <QStringList>

#include <cstdio>

namespace cli {

// True when the arguments (the program's name first) are none, or only the
// toolkit's own window options (-platform xcb, -style fusion, -reverse ...):
// then the window opens, and the toolkit reads those options itself.
bool opensWindow(const QStringList &arguments);

// Makes seal files from the command line's arguments (the program's name
// first) and returns the exit code. Messages go to `err`, --help and
// --version to `out`. Never touches the display or the user's settings.
// `today` is the date of a seal given none; `progress` shows a progress line
// for long batches (stderr on a terminal).
int runCommandLine(const QStringList &arguments, FILE *out, FILE *err, const QDate &today, bool progress = false);

} // namespace cli
