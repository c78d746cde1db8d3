#pragma once

#include "appsettings.h"
#include "exportactions.h"
#include "mainwindowui.h"
#include "pdfstampwindow.h"
#include "savedialog.h"

#include "platform/product.h"
#include "seal/sealdocument.h"

#include <QDate>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AboutDialog;
class DateLine;
class FixedSizeKeeper;
class HintRouter;

namespace platform {
class SettingsStore;
}

// What the main window takes from its surroundings; tests replace parts.
struct MainWindowEnvironment {
    // Opens nothing yet: the window opens and closes the store itself.
    std::function<std::unique_ptr<platform::SettingsStore>()> makeSettings;
    std::function<QDate()> today;
    QString executablePath;
    // The save dialogs, opened in `folder`: see ExportActions::Dialogs.
    ExportActions::Dialogs saveDialogs;
    // The PDF to stamp, opened in `folder`; nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent, const QString &folder)> askPdfToStamp;
    PdfStampDialogs pdfDialogs;
    // The seal book's file, and the name a seal is kept under (nothing: cancelled).
    QString sealBookPath;
    std::function<std::optional<QString>(QWidget *parent, const QString &suggested)> askSealName;

    static MainWindowEnvironment standard();
};

// The window: the seal document, its view and the controls that stamp it,
// the export actions, the settings and the window's own commands, connected.
// Controls are found by their object names.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kOuterWidth = 274;
    static constexpr int kOuterHeight = 406;
    static inline const QString kCaption = platform::kCaption;

    explicit MainWindow(MainWindowEnvironment env = MainWindowEnvironment::standard(), QWidget *parent = nullptr);
    ~MainWindow() override;

    seal::SealDocument &document() { return m_document; }
    const OutputSizeSetting &outputSize() const { return *m_outputSize; }

public slots:
    void stampDate();
    void stampUpperText();
    void stampLowerText();
    void keepAlwaysOnTop();
    void showAbout();
    // The seal's size on screen; the seal's own pixels never change.
    void zoomIn();
    void zoomOut();
    void showActualPixels();
    void setZoom(double zoom);
    void showRealSize();
    // ﾌｧｲﾙ → PDFに押印: the current seal onto a PDF's pages.
    void stampPdf();
    // ﾌｧｲﾙ → 印影帳に登録: the seal as the fields and the signature make it, under a name.
    void addToSealBook();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void connectControls();
    void runStartSequence();
    SettingValues currentSettings() const;
    void stampText(seal::TextField field, const QString &text);
    bool drawable(const QString &text);
    void showPen();
    // The seal as the PDF window places it: this window's seal, or while
    // nothing is stamped or drawn on it, the fields' texts stamped on a copy.
    SealForPdf sealForPdf() const;

    // The document goes last: everything below may refer to it.
    seal::SealDocument m_document;
    MainWindowEnvironment m_env;
    MainWindowUi m_ui;
    AppSettings m_settings;
    HintRouter *m_hints = nullptr;
    DateLine *m_dateLine = nullptr;
    OutputSizeSetting *m_outputSize = nullptr;
    ExportActions *m_export = nullptr;
    FixedSizeKeeper *m_sizeKeeper = nullptr;
    QSize m_fixedViewport;
    AboutDialog *m_aboutDialog = nullptr; // made on first use
    QPointer<PdfStampWindow> m_pdfWindow; // beside this one: the seal may change while it is open
    QString m_pdfAuthor;                  // who the PDF window last said stamped; empty: the account
    PdfStampWindow::LastPlaces m_pdfPlaces;
    SigningChoice m_signingChoice;
};
