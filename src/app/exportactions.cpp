#include "exportactions.h"

#include "outputsizedialog.h"

#include "export/clipboard.h"
#include "export/savefile.h"
#include "platform/boxes.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "seal/sealdocument.h"

#include <QFileInfo>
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

ExportActions::ExportActions(seal::SealDocument &document, Dialogs dialogs, QWidget *dialogParent)
    : QObject(dialogParent), m_document(document), m_dialogs(std::move(dialogs)), m_dialogParent(dialogParent) {
    setObjectName(QStringLiteral("exportActions"));
}

std::optional<exporting::OutputSize> ExportActions::keptOutputSize() const {
    return m_outputSizeKept ? std::optional(m_outputSize) : std::nullopt;
}

bool ExportActions::restoreOutputSize(const QString &diameter, const QString &dpi) {
    if (diameter.isEmpty() && dpi.isEmpty())
        return true;
    m_outputSizeKept = true;
    const exporting::OutputSize defaults;
    const auto mm = exporting::parseDiameterMm(diameter);
    const auto dots = exporting::parseDpi(dpi);
    m_outputSize = {mm.value_or(defaults.diameterMm), dots.value_or(defaults.dpi)};
    return (mm || diameter.isEmpty()) && (dots || dpi.isEmpty());
}

// Every export takes the seal with a stroke in progress ended: what is
// written is what the steps say.
void ExportActions::copyPicture() {
    m_document.finishStroke();
    showingErrors([this] { exporting::copySealToClipboard(m_document.picture()); });
}

void ExportActions::copyTransparent() {
    m_document.finishStroke();
    showingErrors([this] { exporting::copyPngToClipboard(exporting::encodeSealPng(m_document.steps(), m_outputSize)); });
}

void ExportActions::save() {
    if (m_saveTarget.isEmpty())
        saveAsBitmap();
    else
        write(m_saveTarget, m_saveFormat);
}

bool ExportActions::write(const QString &path, exporting::SealFormat format) {
    m_document.finishStroke();
    bool written = false;
    showingErrors([&] {
        exporting::writeFileAtomically(path, exporting::encodeSeal(format, m_document.picture(), m_document.steps(), m_outputSize));
        // The remembered folder follows the first dialog's own folder, which
        // is never set: this empties it. The dialogs open where the file went.
        m_rememberedFolder.clear();
        m_lastSaveFolder = QFileInfo(platform::fileSystemPath(path)).absolutePath();
        emit saved(QStringLiteral("%1 %2").arg(platform::fileNamePart(path), exporting::describeSize(format, m_outputSize)));
        written = true;
    });
    return written;
}

void ExportActions::saveAsBitmap() {
    const std::optional<QString> name = m_dialogs.askFileName(m_dialogParent, m_lastSaveFolder);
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
    const std::optional<SaveTarget> target = m_dialogs.askTarget(m_dialogParent, m_lastSaveFolder);
    if (!target || target->path.isEmpty())
        return;
    // Once written, ﾌｧｲﾙに保存 goes on saving here, in this type; a failed
    // save leaves the target it had.
    if (write(target->path, target->format)) {
        m_saveTarget = target->path;
        m_saveFormat = target->format;
    }
}

void ExportActions::chooseOutputSize() {
    OutputSizeDialog dialog(m_outputSize, m_dialogParent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_outputSize = dialog.size();
    m_outputSizeKept = true;
}
