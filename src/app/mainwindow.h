#pragma once

#include "app/savedialog.h"
#include "export/formats.h"
#include "seal/sealcanvas.h"
#include "seal/sealdocument.h"

#include <QDate>
#include <QImage>
#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QUndoStack;
class HintRouter;
class SealView;
class StatusPanels;
class AboutDialog;

namespace platform {
class SettingsStore;
}

// What the main window takes from its surroundings; tests replace parts.
struct MainWindowEnvironment {
    // Opens nothing yet: the window opens and closes the store itself.
    std::function<std::unique_ptr<platform::SettingsStore>()> makeSettings;
    std::function<QDate()> today;
    QString executablePath;
    // The save dialog: a full file name, or nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent)> askSaveFileName;
    // 名前を付けて保存's dialog: the file and its type, or nothing when cancelled.
    std::function<std::optional<SaveTarget>(QWidget *parent)> askSaveTarget;
    int logPixelsY = 0; // 0: the primary screen's

    static MainWindowEnvironment standard();
};

// The file names and folder the two file dialogs hold.
struct FileDialogState {
    QString fileName;
    QString initialDir;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kOuterWidth = 274;
    static constexpr int kOuterHeight = 406;
    static inline const QString kCaption = QStringLiteral("SEALDAY  Ver1.1");

    explicit MainWindow(MainWindowEnvironment env = MainWindowEnvironment::standard(), QWidget *parent = nullptr);
    ~MainWindow() override;

    // Controls.
    QMenuBar *m_menuBar = nullptr;
    QAction *m_alwaysOnTopAction = nullptr;
    QAction *m_saveAsAction = nullptr;
    QAction *m_outputSizeAction = nullptr;
    QAction *m_exitAction = nullptr;
    QAction *m_undoAction = nullptr;
    QAction *m_redoAction = nullptr;
    QAction *m_newSealAction = nullptr;
    QAction *m_copyAction = nullptr;
    QAction *m_transparentCopyAction = nullptr;
    QAction *m_aboutAction = nullptr;
    StatusPanels *m_statusBar = nullptr;
    QFrame *m_dateBar = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    SealView *m_sealView = nullptr;
    QLineEdit *m_dateEdit = nullptr;
    QPushButton *m_stampDateButton = nullptr;
    QLineEdit *m_upperTextEdit = nullptr;
    QPushButton *m_stampUpperButton = nullptr;
    QLineEdit *m_lowerTextEdit = nullptr;
    QPushButton *m_stampLowerButton = nullptr;
    QToolButton *m_copyButton = nullptr;
    QComboBox *m_dateStyleBox = nullptr;
    QCheckBox *m_zeroSuppressBox = nullptr;
    QPushButton *m_saveButton = nullptr;
    FileDialogState m_openDialog;
    FileDialogState m_saveDialog;
    AboutDialog *m_aboutDialog = nullptr; // made on first use
    AboutDialog &aboutDialog();

    // State the other parts of the window share.
    bool m_drawing = false;
    int m_zeroSuppress = 0;
    QString m_storedDateStyle;
    // Pieces of the last date text build.
    QString m_yearPart, m_monthPart, m_dayPart, m_baseDateText;

    seal::SealCanvas &canvas() { return *m_canvas; }
    const seal::SealDocument &document() const { return *m_document; }
    QUndoStack &undoStack() { return *m_undoStack; }
    const QImage &sealPicture() const { return m_picture; }
    const HintRouter &hints() const { return *m_hints; }

    // Handlers.
    void runStartSequence();
    bool writeSettings();
    void forgetFileNames();
    void showHint();
    void drawPenSwatch(QPainter &painter, int panel, const QRect &rect);
    void dateStyleChanged();
    void zeroSuppressToggled();
    void stampDate();
    void stampUpperText();
    void stampLowerText();
    void startStroke(Qt::MouseButton button, int x, int y);
    // `held`: the buttons down during the move (the event's shift state).
    void continueStroke(Qt::MouseButtons held, int x, int y);
    void endStroke(Qt::MouseButton button, int x, int y);
    void undo();
    void redo();
    void newSeal();
    void copyToClipboard();
    void save();
    void saveAs();
    void saveInAnyType();
    void chooseOutputSize();
    void copyTransparent();
    exporting::OutputSize outputSize() const { return m_outputSize; }
    exporting::SealFormat saveFormat() const { return m_saveFormat; }
    void keepAlwaysOnTop();
    void exitApplication();
    void showAbout();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void buildLayout();
    void buildMenu();
    QAction *addMenuItem(QMenu *menu, const QString &text, const QString &name, const QString &hint,
                         void (MainWindow::*handler)(), const QList<QKeySequence> &keys = {});
    void writeStartDate();
    void applyDateParts(int style);
    void setOuterTop(int top);
    void setOuterLeft(int left);
    void moveWithinReach();
    void keepOuterSize();
    QSize layoutSize() const;
    void runGuarded(const std::function<void()> &handler);
    void stampText(seal::TextField field, const QString &text, const QString &stepName);
    void pushDrawnStep(seal::SealStep step, const QString &text);
    void finishStroke();
    void recordStroke(QPoint end);
    void sealChanged();
    void readOutputSize();

    MainWindowEnvironment m_env;
    std::unique_ptr<platform::SettingsStore> m_settings;
    QImage m_picture;
    std::unique_ptr<seal::SealCanvas> m_canvas;
    std::unique_ptr<seal::SealDocument> m_document;
    QUndoStack *m_undoStack = nullptr;
    seal::StrokeRecord m_stroke; // the stroke being drawn
    exporting::SealFormat m_saveFormat = exporting::SealFormat::Bmp;
    exporting::OutputSize m_outputSize;
    bool m_outputSizeStored = false; // chosen once, so kept in the settings
    HintRouter *m_hints = nullptr;
    bool m_fixedSize = false; // the start sequence has set the outer size
    bool m_restoring = false; // the window manager is restoring from maximised
    QTimer m_sizeKeeper;      // snaps the size back after a drag or a restore
    // The start stopped on a stored value: the next close keeps the file first.
    bool m_keepSettingsCopy = false;
    // The last close could not write the settings.
    bool m_settingsUnwritable = false;
};
