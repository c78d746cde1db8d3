#pragma once

// What `sealday` does with arguments that make files: the command line's run,
// without a window, and its exit code. sealday.exe and its console twin
// sealday.com (Windows) both start here.
int runCommandLineProgram(int argc, char *argv[]);
// Whether the arguments ask for the window rather than files.
bool argumentsOpenWindow(int argc, char *argv[]);
