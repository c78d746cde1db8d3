#include "exportactions.h"


#include "export/clipboard.h"
#include "export/savefile.h"
#include "platform/boxes.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "seal/sealdocument.h"
#include "seal/sealrenderer.h"

#include <QApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>

namespace {
template <typename F> void showingErrors(F &&action) {
    try {
        action();
    } catch (const platform::PlatformError &e) {
        platform::showErrorBox(e.message());
    }
}
} // namespace

ExportActions::ExportActions(seal::SealDocument &document, const OutputSizeSetting &outputSize, Dialogs dialogs,
                             QWidget *dialogParent)
    : QObject(dialogParent), m_document(document), m_outputSize(outputSize), m_dialogs(std::move(dialogs)),
      m_dialogParent(dialogParent) {
    setObjectName(QStringLiteral("exportActions"));
}

namespace {
qsizetype strokePoints(const seal::SealSteps &steps) {
    qsizetype points = 0;
    for (const seal::SealStep &step : steps) {
        if (const auto *stroke = std::get_if<seal::StrokeRecord>(&step))
            points += stroke->points.size();
    }
    return points;
}
} // namespace

bool ExportActions::isLarge(exporting::SealFormat format) const {
    if (format == exporting::SealFormat::Png)
        return seal::renderedSide(m_outputSize.size().scaleAt(m_outputSize.size().dpi)) >= kBackgroundSide;
    // A vector file cuts every stroke a later stamp whitened: a long signature
    // under the stamps takes long enough to be made beside the window too.
    const bool vector = format == exporting::SealFormat::Svg || format == exporting::SealFormat::Pdf;
    return vector && strokePoints(m_document.steps()) >= kBackgroundStrokePoints;
}

// Every export takes the seal with a stroke in progress ended: what is
// written is what the steps say.
void ExportActions::copyPicture() {
    m_document.finishStroke();
    showingErrors([this] { exporting::copySealToClipboard(m_document.picture()); });
}

void ExportActions::copyTransparent() {
    m_document.finishStroke();
    m_worker.produce([steps = m_document.steps(), size = m_outputSize.size()] { return exporting::encodeSealPng(steps, size); },
            isLarge(exporting::SealFormat::Png),
            [](const QByteArray &png) { showingErrors([&] { exporting::copyPngToClipboard(png); }); });
}

void ExportActions::save() {
    if (m_saveTarget.isEmpty())
        saveAsBitmap();
    else
        write(m_saveTarget, m_saveFormat);
}

void ExportActions::write(const QString &path, exporting::SealFormat format, std::function<void()> written) {
    m_document.finishStroke();
    // The seal as it is now: later strokes do not reach a file made in the background.
    auto encode = [format, picture = m_document.picture().copy(), steps = m_document.steps(), size = m_outputSize.size()] {
        return exporting::encodeSeal(format, picture, steps, size);
    };
    m_worker.produce(std::move(encode), isLarge(format), [this, path, format, size = m_outputSize.size(), written](const QByteArray &bytes) {
        showingErrors([&] {
            exporting::writeFileAtomically(path, bytes);
            // The remembered folder follows the first dialog's own folder, which
            // is never set: this empties it. The dialogs open where the file went.
            m_rememberedFolder.clear();
            m_lastSaveFolder = QFileInfo(platform::fileSystemPath(path)).absolutePath();
            emit saved(QStringLiteral("%1 %2").arg(platform::fileNamePart(path), exporting::describeSize(format, size)));
            if (written)
                written();
        });
    });
}

QString ExportActions::dialogFolder() const {
    return m_lastSaveFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                      : m_lastSaveFolder;
}

void ExportActions::saveAsBitmap() {
    if (isBusy()) {
        QApplication::beep();
        return;
    }
    const std::optional<QString> name = m_dialogs.askFileName(m_dialogParent, dialogFolder());
    if (!name || name->isEmpty())
        return;
    // The name stays the target even when this first write fails: the next
    // press tries it again. A typed .png, .svg or .pdf saves in that type.
    m_saveTarget = *name;
    const auto typed = exporting::formatFromExtension(*name);
    m_saveFormat = typed.value_or(exporting::SealFormat::Bmp);
    write(m_saveTarget, m_saveFormat);
}

void ExportActions::saveInAnyType() {
    m_document.finishStroke();
    if (isBusy()) {
        QApplication::beep();
        return;
    }
    const std::optional<SaveTarget> target = m_dialogs.askTarget(m_dialogParent, dialogFolder());
    if (!target || target->path.isEmpty())
        return;
    // Once written, ﾌｧｲﾙに保存 goes on saving here, in this type; a failed
    // save leaves the target it had.
    write(target->path, target->format, [this, target = *target] {
        m_saveTarget = target.path;
        m_saveFormat = target.format;
    });
}
