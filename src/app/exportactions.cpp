#include "exportactions.h"

#include "outputsizedialog.h"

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
#include <QThread>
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

// Gone before its export was delivered (the window went without a close):
// the worker ends, and what it made is dropped with the busy cursor.
ExportActions::~ExportActions() {
    if (!m_worker)
        return;
    m_worker->wait();
    delete m_worker;
    QApplication::restoreOverrideCursor();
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
        return seal::renderedSide(m_outputSize.scaleAt(m_outputSize.dpi)) >= kBackgroundSide;
    // A vector file cuts every stroke a later stamp whitened: a long signature
    // under the stamps takes long enough to be made beside the window too.
    const bool vector = format == exporting::SealFormat::Svg || format == exporting::SealFormat::Pdf;
    return vector && strokePoints(m_document.steps()) >= kBackgroundStrokePoints;
}

bool ExportActions::produce(std::function<QByteArray()> encode, bool large, std::function<void(const QByteArray &)> deliver) {
    if (m_worker) {
        QApplication::beep(); // one export at a time
        return false;
    }
    if (!large) {
        deliver(encode());
        return true;
    }
    m_produced = std::make_shared<QByteArray>();
    m_deliver = std::move(deliver);
    m_worker = QThread::create([encode = std::move(encode), out = m_produced] { *out = encode(); });
    connect(m_worker, &QThread::finished, this, &ExportActions::deliverPending);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    m_worker->start();
    return true;
}

void ExportActions::deliverPending() {
    if (!m_worker)
        return;
    m_worker->wait();
    m_worker->deleteLater();
    m_worker = nullptr;
    QApplication::restoreOverrideCursor();
    const auto deliver = std::exchange(m_deliver, {});
    const auto bytes = std::exchange(m_produced, {});
    deliver(*bytes);
}

void ExportActions::finishPending() { deliverPending(); }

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
    produce([steps = m_document.steps(), size = m_outputSize] { return exporting::encodeSealPng(steps, size); },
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
    auto encode = [format, picture = m_document.picture().copy(), steps = m_document.steps(), size = m_outputSize] {
        return exporting::encodeSeal(format, picture, steps, size);
    };
    produce(std::move(encode), isLarge(format), [this, path, format, size = m_outputSize, written](const QByteArray &bytes) {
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

void ExportActions::saveAsBitmap() {
    if (isBusy()) {
        QApplication::beep();
        return;
    }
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
    if (isBusy()) {
        QApplication::beep();
        return;
    }
    const std::optional<SaveTarget> target = m_dialogs.askTarget(m_dialogParent, m_lastSaveFolder);
    if (!target || target->path.isEmpty())
        return;
    // Once written, ﾌｧｲﾙに保存 goes on saving here, in this type; a failed
    // save leaves the target it had.
    write(target->path, target->format, [this, target = *target] {
        m_saveTarget = target.path;
        m_saveFormat = target.format;
    });
}

void ExportActions::chooseOutputSize() {
    OutputSizeDialog dialog(m_outputSize, m_dialogParent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_outputSize = dialog.size();
    m_outputSizeKept = true;
}
