/*
 * Builds and runs the save dialogs for seal images and works out which format to write. Both ask
 * functions get their dialog from createSaveDialog(), with the bitmap filter alone or with all the
 * filters, and askSaveTarget() passes the result to chosenFormat().
 */
#include "savedialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace {
// Same order as saveTypeFilters(): chosenFormat() uses a filter's position there as the index
// here.
constexpr exporting::SealFormat kTypes[] = {exporting::SealFormat::Bmp, exporting::SealFormat::Png,
                                            exporting::SealFormat::Svg, exporting::SealFormat::Pdf};
} // namespace

QStringList saveTypeFilters() {
    return {QStringLiteral("ビットマップファイル(*.BMP)"), QStringLiteral("PNG 透過(*.png)"), QStringLiteral("SVG(*.svg)"),
            QStringLiteral("PDF(*.pdf)")};
}

exporting::SealFormat chosenFormat(const QString &path, const QString &selectedFilter) {
    if (const auto typed = exporting::formatFromExtension(path))
        return *typed;
    const qsizetype i = saveTypeFilters().indexOf(selectedFilter);
    // An unknown filter text gives -1 and falls back to the bitmap.
    return i < 0 ? exporting::SealFormat::Bmp : kTypes[i];
}

std::unique_ptr<QFileDialog> createSaveDialog(QWidget *parent, bool everyType, const QString &folder) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        dialog->setDirectory(folder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog, so that its place can be set.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // Asks before replacing a file that is there: a typed name may be another document's.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog->setOption(QFileDialog::ReadOnly, false);
    if (everyType) {
        dialog->setNameFilters(saveTypeFilters());
        // A name typed without an extension gets the chosen type's.
        QFileDialog *d = dialog.get();
        // The empty path leaves the filter alone to decide the format. With the dialog as context,
        // the connection ends with it.
        QObject::connect(d, &QFileDialog::filterSelected, d, [d](const QString &filter) {
            d->setDefaultSuffix(exporting::extensionOf(chosenFormat(QString(), filter)));
        });
    } else {
        dialog->setNameFilter(saveTypeFilters().front());
    }
    // Matches the first filter, since filterSelected comes only once the user picks one.
    dialog->setDefaultSuffix(QStringLiteral("BMP"));
    dialog->setSizeGripEnabled(true);
    // Settles the size first, because the position below is worked out from it.
    dialog->adjustSize();

    QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        const QSize size = dialog->size();
        // With 1000 available and a dialog 400 high, 200 stay free above it. A dialog taller than
        // the area starts at its top, so the title bar stays visible.
        dialog->move(area.x() + (area.width() - size.width()) / 2,
                     area.y() + std::max(0, (area.height() - size.height()) / 3));
    }
    return dialog;
}

std::optional<QString> askSaveFileName(QWidget *parent, const QString &folder) {
    const auto dialog = createSaveDialog(parent, false, folder);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().front();
}

std::optional<SaveTarget> askSaveTarget(QWidget *parent, const QString &folder) {
    const auto dialog = createSaveDialog(parent, true, folder);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    const QString path = dialog->selectedFiles().front();
    // The path's own extension is looked at first, so "a.png" gives PNG even under the SVG filter.
    return SaveTarget{path, chosenFormat(path, dialog->selectedNameFilter())};
}
