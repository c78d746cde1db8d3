#pragma once

class QObject;

// Opens SEALDAY's window, as `sealday` with no file to make does, and returns
// the program's exit code. Says so on standard error and returns 1 when there
// is no display or the window's module cannot be loaded. `shown` as for
// WindowFunctions::run.
int openWindow(int &argc, char **argv, void (*shown)(QObject *window) = nullptr);
