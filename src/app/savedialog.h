#pragma once

#include "export/formats.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

// The save dialog as the window configures it: ".BMP" (or the chosen type's
// extension) appended to a name typed without one, a question before
// replacing a file that exists, resizable, centred on the main window's
// monitor with a third of the remaining height above it. The first save's
// dialog offers the bitmap only; 名前を付けて保存 offers every type. It opens
// in `folder` when that is a folder.
std::unique_ptr<QFileDialog> createSaveDialog(QWidget *parent, bool everyType = false, const QString &folder = {});

// Shows it modally: the chosen full file name, or nothing when cancelled.
std::optional<QString> askSaveFileName(QWidget *parent, const QString &folder);

// The file types of 名前を付けて保存, in the dialog's order.
QStringList saveTypeFilters();

// The type to write: a typed extension that names one of the types wins over
// the chosen filter.
exporting::SealFormat chosenFormat(const QString &path, const QString &selectedFilter);

struct SaveTarget {
    QString path;
    exporting::SealFormat format;
};
std::optional<SaveTarget> askSaveTarget(QWidget *parent, const QString &folder);
