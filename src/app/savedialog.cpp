#include "savedialog.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

std::unique_ptr<QFileDialog> CreateSaveDialog(QWidget *parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog, so that its place can be set.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // Asks before replacing a file that is there: a typed name may be another document's.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog->setOption(QFileDialog::ReadOnly, false);
    dialog->setNameFilter(QStringLiteral("ビットマップファイル(*.BMP)"));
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
