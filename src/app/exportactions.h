#pragma once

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
// Failures show their box; the window goes on. A large PNG is made on a
// worker thread from the seal as it was asked for: the window stays
// responsive with a busy cursor, and a further export while it runs is
// refused, never interleaved.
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

    ExportActions(seal::SealDocument &document, Dialogs dialogs, QWidget *dialogParent);
    ~ExportActions() override;

    // A PNG of at least this many pixels a side is made off the GUI thread.
    static constexpr int kBackgroundSide = 1500;
    static constexpr qsizetype kBackgroundStrokePoints = 1000;
    bool isBusy() const { return m_worker != nullptr; }
    // Finishes an export in progress (the close waits for it: a file asked
    // for is written).
    void finishPending();

    // The folder the settings keep for the file dialogs.
    QString rememberedFolder() const { return m_rememberedFolder; }
    void setRememberedFolder(const QString &folder) { m_rememberedFolder = folder; }
    // The folder of the last file written; the save dialogs open there.
    QString lastSaveFolder() const { return m_lastSaveFolder; }
    void setLastSaveFolder(const QString &folder) { m_lastSaveFolder = folder; }
    // The file ﾌｧｲﾙに保存 writes, empty until chosen, and its type.
    QString saveTarget() const { return m_saveTarget; }
    exporting::SealFormat saveFormat() const { return m_saveFormat; }
    void forgetFileNames() { m_saveTarget.clear(); }

    exporting::OutputSize outputSize() const { return m_outputSize; }
    // The size once chosen in the dialog or read from the settings: only
    // then is it written back.
    std::optional<exporting::OutputSize> keptOutputSize() const;
    // A size read from the settings; false when a value given was not a
    // valid size (the default stands for it).
    bool restoreOutputSize(const QString &diameter, const QString &dpi);

public slots:
    void copyPicture();
    void copyTransparent();
    void save();
    void saveAsBitmap();
    void saveInAnyType();
    void chooseOutputSize();

signals:
    // A file was written: the caption that names it.
    void saved(const QString &caption);

private:
    // Makes the bytes with `encode` (on the worker thread when `large`) and
    // hands them to `deliver` on the GUI thread. False when refused (busy).
    bool produce(std::function<QByteArray()> encode, bool large, std::function<void(const QByteArray &)> deliver);
    void deliverPending();
    // Writes the seal to `path` in `format`; `written` runs once it is.
    void write(const QString &path, exporting::SealFormat format, std::function<void()> written = {});
    bool isLarge(exporting::SealFormat format) const;

    seal::SealDocument &m_document;
    Dialogs m_dialogs;
    QWidget *m_dialogParent;
    QString m_rememberedFolder;
    QString m_lastSaveFolder;
    QString m_saveTarget;
    exporting::SealFormat m_saveFormat = exporting::SealFormat::Bmp;
    exporting::OutputSize m_outputSize;
    bool m_outputSizeKept = false;
    QThread *m_worker = nullptr;
    std::shared_ptr<QByteArray> m_produced;
    std::function<void(const QByteArray &)> m_deliver;
};
