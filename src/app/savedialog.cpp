#include "savedialog.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace {
constexpr exporting::SealFormat kTypes[] = {exporting::SealFormat::Bmp, exporting::SealFormat::Png,
                                            exporting::SealFormat::Svg, exporting::SealFormat::Pdf};
} // namespace

QStringList SaveTypeFilters() {
    return {QStringLiteral("ビットマップファイル(*.BMP)"), QStringLiteral("PNG 透過(*.png)"), QStringLiteral("SVG(*.svg)"),
            QStringLiteral("PDF(*.pdf)")};
}

exporting::SealFormat ChosenFormat(const QString &path, const QString &selectedFilter) {
    if (const auto typed = exporting::FormatFromExtension(path))
        return *typed;
    const qsizetype i = SaveTypeFilters().indexOf(selectedFilter);
    return i < 0 ? exporting::SealFormat::Bmp : kTypes[i];
}

std::unique_ptr<QFileDialog> CreateSaveDialog(QWidget *parent, bool everyType) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog, so that its place can be set.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // Asks before replacing a file that is there: a typed name may be another document's.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog->setOption(QFileDialog::ReadOnly, false);
    if (everyType) {
        dialog->setNameFilters(SaveTypeFilters());
        // A name typed without an extension gets the chosen type's.
        QFileDialog *d = dialog.get();
        QObject::connect(d, &QFileDialog::filterSelected, d, [d](const QString &filter) {
            d->setDefaultSuffix(exporting::ExtensionOf(ChosenFormat(QString(), filter)));
        });
    } else {
        dialog->setNameFilter(SaveTypeFilters().front());
    }
    dialog->setDefaultSuffix(QStringLiteral("BMP"));
    dialog->setSizeGripEnabled(true);
    dialog->adjustSize();

    QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        const QSize size = dialog->size();
        dialog->move(area.x() + (area.width() - size.width()) / 2,
                     area.y() + std::max(0, (area.height() - size.height()) / 3));
    }
    return dialog;
}

std::optional<QString> AskSaveFileName(QWidget *parent) {
    const auto dialog = CreateSaveDialog(parent);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().front();
}

std::optional<SaveTarget> AskSaveTarget(QWidget *parent) {
    const auto dialog = CreateSaveDialog(parent, true);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    const QString path = dialog->selectedFiles().front();
    return SaveTarget{path, ChosenFormat(path, dialog->selectedNameFilter())};
}
