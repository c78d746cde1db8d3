#pragma once

#include <QString>

#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

// The save dialog as the window configures it: one filter for bitmap files,
// ".BMP" appended to a name typed without an extension, a question before
// replacing a file that exists,
// resizable, centred on the main window's monitor with a third of the
// remaining height above it.
std::unique_ptr<QFileDialog> CreateSaveDialog(QWidget *parent);

// Shows it modally: the chosen full file name, or nothing when cancelled.
std::optional<QString> AskSaveFileName(QWidget *parent);
