/*
 * Supplies the main window with its live surroundings: the user's settings store, the current
 * date, file paths and the system's dialogs. The store and the date come from callables, so they
 * are fetched afresh on each call, while the two paths are worked out once, when standard() runs.
 * The application object has to exist by then, because applicationFilePath() depends on it.
 */
#include "mainwindow.h"

#include "platform/paths.h"
#include "platform/settingsstore.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>

// The window's surroundings as the program runs it: the user's settings,
// today, and the system's dialogs.
MainWindowEnvironment MainWindowEnvironment::standard() {
    MainWindowEnvironment env;
    env.makeSettings = [] { return platform::createUserSettingsStore(platform::kProductName); };
    env.today = [] { return QDate::currentDate(); };
    env.executablePath = QCoreApplication::applicationFilePath();
    env.saveDialogs = {askSaveFileName, askSaveTarget};
    env.askPdfToStamp = [](QWidget *parent, const QString &folder) -> std::optional<QString> {
        const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("押印する PDF を開く"), folder,
                                                          QStringLiteral("PDF (*.pdf);;すべてのﾌｧｲﾙ (*)"));
        // A cancelled dialog returns a null string, which isEmpty() also catches.
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
    env.pdfDialogs = PdfStampDialogs::standard();
    env.sealBookPath = platform::sealBookLocation(platform::kProductName);
    env.askSealName = [](QWidget *parent, const QString &suggested) -> std::optional<QString> {
        bool ok = false;
        const QString name = QInputDialog::getText(parent, QStringLiteral("印影帳に登録"), QStringLiteral("印影の名前:"),
                                                   QLineEdit::Normal, suggested, &ok);
        // A name made only of blanks counts as cancelled, and " A " comes back as "A".
        if (!ok || name.trimmed().isEmpty())
            return std::nullopt;
        return name.trimmed();
    };
    return env;
}
