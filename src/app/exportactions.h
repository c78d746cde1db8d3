#pragma once

#include "exportworker.h"
#include "outputsize.h"
#include "savedialog.h"

#include "export/formats.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThread;
class QWidget;

namespace seal {
class SealDocument;
}

// The ways the seal leaves the window: the clipboard (the picture, or a
// transparent PNG of the output size) and files (ﾌｧｲﾙに保存, which asks once
// and then writes the same file silently, and 名前を付けて保存 in any type).
// Failures show their box; the window goes on. A large PNG is made on the
// worker from the seal as it was asked for, at the window's output size.
class ExportActions : public QObject {
    Q_OBJECT
public:
    struct Dialogs {
        // The first save's dialog, opened in `folder`: a full file name, or
        // nothing when cancelled.
        std::function<std::optional<QString>(QWidget *parent, const QString &folder)> askFileName;
        // 名前を付けて保存's dialog: the file and its type, or nothing when cancelled.
        std::function<std::optional<SaveTarget>(QWidget *parent, const QString &folder)> askTarget;
    };

    ExportActions(seal::SealDocument &document, const OutputSizeSetting &outputSize, Dialogs dialogs,
                  QWidget *dialogParent);

    // A PNG of at least this many pixels a side is made off the GUI thread.
    static constexpr int kBackgroundSide = 1500;
    static constexpr qsizetype kBackgroundStrokePoints = 1000;
    bool isBusy() const { return m_worker.isBusy(); }
    // Finishes an export in progress (the close waits for it: a file asked
    // for is written).
    void finishPending() { m_worker.finish(); }

    // The folder the settings keep for the file dialogs.
    QString rememberedFolder() const { return m_rememberedFolder; }
    void setRememberedFolder(const QString &folder) { m_rememberedFolder = folder; }
    // The folder of the last file written; the save dialogs open there.
    QString lastSaveFolder() const { return m_lastSaveFolder; }
    // Where the dialogs open: where the last file went, at first the user's
    // documents folder (never the working folder, which may be the program's).
    QString dialogFolder() const;
    void setLastSaveFolder(const QString &folder) { m_lastSaveFolder = folder; }
    // The file ﾌｧｲﾙに保存 writes, empty until chosen, and its type.
    QString saveTarget() const { return m_saveTarget; }
    exporting::SealFormat saveFormat() const { return m_saveFormat; }
    void forgetFileNames() { m_saveTarget.clear(); }


public slots:
    void copyPicture();
    void copyTransparent();
    void save();
    void saveAsBitmap();
    void saveInAnyType();

signals:
    // A file was written: the caption that names it.
    void saved(const QString &caption);

private:
    // Writes the seal to `path` in `format`; `written` runs once it is.
    void write(const QString &path, exporting::SealFormat format, std::function<void()> written = {});
    bool isLarge(exporting::SealFormat format) const;

    seal::SealDocument &m_document;
    const OutputSizeSetting &m_outputSize;
    Dialogs m_dialogs;
    QWidget *m_dialogParent;
    QString m_rememberedFolder;
    QString m_lastSaveFolder;
    QString m_saveTarget;
    exporting::SealFormat m_saveFormat = exporting::SealFormat::Bmp;
    ExportWorker m_worker;
};
