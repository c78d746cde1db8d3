#pragma once

#include <QRect>
#include <QSize>

#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QMainWindow;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QWidget;
class QVBoxLayout;
class QToolButton;
class SealView;
class StatusPanels;

namespace seal {
class SealDocument;
}

// The main window's controls, placed as the form lays them out, with their
// names, hints and tab order; nothing is connected here.
struct MainWindowUi {
    // The client area below the menu bar before the start sequence sizes the window.
    static constexpr QSize kLayoutClient{454, 363};

    void setupUi(QMainWindow *window, seal::SealDocument &document);
    // Zooms the seal view; the controls below it move with its lower edge.
    void setZoom(double zoom);

    QMenuBar *menuBar = nullptr;
    QMenu *fileMenu = nullptr;
    QMenu *editMenu = nullptr;
    QMenu *viewMenu = nullptr;
    QMenu *helpMenu = nullptr;
    QAction *alwaysOnTopAction = nullptr;
    QAction *saveAction = nullptr;
    QAction *saveAsAction = nullptr;
    QAction *outputSizeAction = nullptr;
    QAction *stampPdfAction = nullptr; // only where PDF stamping is built
    QAction *addToSealBookAction = nullptr;
    QAction *exitAction = nullptr;
    QAction *undoAction = nullptr;
    QAction *redoAction = nullptr;
    QAction *newSealAction = nullptr;
    QAction *copyAction = nullptr;
    QAction *transparentCopyAction = nullptr;
    QAction *zoomInAction = nullptr;
    QAction *zoomOutAction = nullptr;
    QAction *actualPixelsAction = nullptr;
    QAction *realSizeAction = nullptr;
    QAction *aboutAction = nullptr;

    QFrame *dateBar = nullptr;
    QLineEdit *dateEdit = nullptr;
    QPushButton *stampDateButton = nullptr;
    QComboBox *dateStyleBox = nullptr;
    QScrollArea *scrollArea = nullptr;
    QWidget *scrollContent = nullptr;
    SealView *sealView = nullptr;
    QToolButton *copyButton = nullptr;
    QLineEdit *upperTextEdit = nullptr;
    QPushButton *stampUpperButton = nullptr;
    QLineEdit *lowerTextEdit = nullptr;
    QPushButton *stampLowerButton = nullptr;
    QCheckBox *zeroSuppressBox = nullptr;
    QPushButton *saveButton = nullptr;
    StatusPanels *statusBar = nullptr;

private:
    void setupMenus(QMainWindow *window, seal::SealDocument &document);
    void setupDateBar(QWidget *client, QVBoxLayout *column);
    void setupSealBox(QWidget *client, QVBoxLayout *column, seal::SealDocument &document);
    void setupControlsBelowSeal(QWidget *content);
    void setupFocusAndHints();

    QSize m_contentSize;
    std::vector<std::pair<QWidget *, QRect>> m_belowSeal; // and where the layout put them
};
