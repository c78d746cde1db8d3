#pragma once

#include "platform/modules.h"

class QObject;

// The window and what it needs (Qt Widgets) live in a module of their own
// (sealday-window), loaded only when a window opens: the command line never
// loads Qt Widgets, which would cost each seal about a sixth of its time.
struct WindowFunctions : platform::ModuleTable {
    // Runs the application with its main window until it is closed;
    // `shown`, when given, gets the window just before it is first shown.
    int (*run)(int &argc, char **argv, void (*shown)(QObject *window));
};

// The module's one entry point.
extern "C" const platform::ModuleTable *sealday_window_functions();
