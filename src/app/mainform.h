#pragma once

#include "seal/sealcanvas.h"

#include <QDate>
#include <QImage>
#include <QMainWindow>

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
class HintRouter;
class SealView;
class StatusPanels;
class TAboutBox;

namespace platform {
class SettingsStore;
}

// What the main window takes from its surroundings; tests replace parts.
struct MainFormEnvironment {
    // Opens nothing yet: the window opens and closes the store itself.
    std::function<std::unique_ptr<platform::SettingsStore>()> makeSettings;
    std::function<QDate()> today;
    QString executablePath;
    // The save dialog: a full file name, or nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent)> askSaveFileName;
    int logPixelsY = 0; // 0: the primary screen's

    static MainFormEnvironment standard();
};

// The file names and folder the two file dialogs hold.
struct TFileDialogState {
    QString FileName;
    QString InitialDir;
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kOuterWidth = 274;
    static constexpr int kOuterHeight = 406;
    static inline const QString kCaption = QStringLiteral("SEALDAY  Ver1.1");

    explicit TMainForm(MainFormEnvironment env = MainFormEnvironment::standard(), QWidget *parent = nullptr);
    ~TMainForm() override;

    // Controls, named as in the window layout.
    QMenuBar *MainMenu = nullptr;
    QAction *K1 = nullptr;
    QAction *FileExitItem = nullptr;
    QAction *EditCopyItem = nullptr;
    QAction *HelpAboutItem = nullptr;
    StatusPanels *StatusLine = nullptr;
    QFrame *SpeedBar = nullptr;
    QScrollArea *ScrollBox1 = nullptr;
    SealView *Image1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPushButton *Button1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QPushButton *Button2 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QPushButton *Button3 = nullptr;
    QToolButton *EditCopyButton = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QPushButton *Button4 = nullptr;
    TFileDialogState OpenDialog;
    TFileDialogState SaveDialog;
    TAboutBox *AboutBox = nullptr; // made on first use
    TAboutBox &AboutBoxInstance();

    // State the other parts of the window share.
    bool Drawing = false;
    int ZeroSuppress = 0;
    QString DateStyleText;
    // Pieces of the last date text build.
    QString YearPart, MonthPart, DayPart, BaseDateText;

    seal::SealCanvas &Canvas() { return *m_canvas; }
    const QImage &SealPicture() const { return m_picture; }
    const HintRouter &Hints() const { return *m_hints; }

    // Handlers.
    void FormCreate();
    bool FormCloseQuery();
    void FileNew();
    void ShowHint();
    void StatusLineDrawPanel(QPainter &painter, int panel, const QRect &rect);
    void ComboBox1Change();
    void CheckBox1Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Image1MouseDown(Qt::MouseButton button, int x, int y);
    // `held`: the buttons down during the move (the event's shift state).
    void Image1MouseMove(Qt::MouseButtons held, int x, int y);
    void Image1MouseUp(Qt::MouseButton button, int x, int y);
    void EditCopy();
    void Button4Click();
    void FileSave();
    void FileSaveAs();
    void K1Click();
    void FileExit();
    void HelpAbout();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void buildLayout();
    void buildMenu();
    void StartDateStep();
    void RebuildDateText();
    void applyDateParts(int style);
    void setOuterTop(int top);
    void setOuterLeft(int left);
    void keepOuterSize();
    void runGuarded(const std::function<void()> &handler);

    MainFormEnvironment m_env;
    std::unique_ptr<platform::SettingsStore> Settings;
    QImage m_picture;
    std::unique_ptr<seal::SealCanvas> m_canvas;
    HintRouter *m_hints = nullptr;
    bool m_fixedSize = false; // the start sequence has set the outer size
};
