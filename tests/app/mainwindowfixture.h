#pragma once

#include "app/dateline.h"
#include "app/exportactions.h"
#include "app/mainwindow.h"
#include "app/sealview.h"
#include "app/statusline.h"
#include "platform/apptitle.h"
#include "platform/inisettings.h"
#include "testsupport.h"

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>

#include <deque>
#include <memory>

// The real main window with its settings in a temporary folder, a fixed
// today (30 September 2000), boxes recorded and save-dialog answers queued.
class MainWindowTest : public ::testing::Test {
protected:
    static constexpr const char *kExecutable = "/opt/sealday/bin/sealday";

    QString settingsPath() const { return dir.filePath(QStringLiteral("config/SEALDAY/SEALDAY.ini")); }
    QString sealBookPath() const { return dir.filePath(QStringLiteral("config/SEALDAY/seals.json")); }
    // The path as messages show it, in the system's own spelling.
    static QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

    void seedSettings(const QByteArray &content) {
        QDir().mkpath(QFileInfo(settingsPath()).absolutePath());
        QFile f(settingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QString settingsText() const {
        QFile f(settingsPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // A fresh store over the same file, to read what the window wrote.
    QString stored(const QString &section, const QString &name) const {
        platform::IniSettingsStore store(settingsPath());
        store.open();
        return store.readString(section, name, QStringLiteral("<missing>"));
    }

    // The next queued answer of a dialog; none left is a cancel.
    template <class T> static std::optional<T> nextAnswer(std::deque<std::optional<T>> &answers) {
        if (answers.empty())
            return std::nullopt;
        const std::optional<T> answer = answers.front();
        answers.pop_front();
        return answer;
    }
    MainWindowEnvironment environment() {
        MainWindowEnvironment env;
        const QString path = settingsPath();
        env.makeSettings = [path] { return std::make_unique<platform::IniSettingsStore>(path); };
        env.today = [this] { return today; };
        env.executablePath = QString::fromLatin1(kExecutable);
        env.saveDialogs.askFileName = [this](QWidget *, const QString &folder) -> std::optional<QString> {
            ++dialogShown;
            dialogFolders << folder;
            return nextAnswer(saveAnswers);
        };
        env.saveDialogs.askTarget = [this](QWidget *, const QString &folder) -> std::optional<SaveTarget> {
            ++dialogShown;
            dialogFolders << folder;
            return nextAnswer(saveTargets);
        };
        env.sealBookPath = sealBookPath();
        env.askSealName = [this](QWidget *, const QString &suggested) -> std::optional<QString> {
            sealNameSuggestions << suggested;
            return nextAnswer(sealNames);
        };
        return env;
    }

    MainWindow &start() {
        form = std::make_unique<MainWindow>(environment());
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }

    // Maximises the window and waits until the platform has resized it.
    void maximise() {
        form->showMaximized();
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return form->isMaximized() && form->width() > MainWindow::kOuterWidth;
        }));
    }

    // Closes the window the way the close box does; true when it closed.
    bool closeWindow() { return form->close(); }

    // The window's parts, by their object names.
    template <class T> T *child(const char *name) const {
        T *found = form->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit *dateEdit() const { return child<QLineEdit>("dateEdit"); }
    QLineEdit *upperTextEdit() const { return child<QLineEdit>("upperTextEdit"); }
    QLineEdit *lowerTextEdit() const { return child<QLineEdit>("lowerTextEdit"); }
    QComboBox *dateStyleBox() const { return child<QComboBox>("dateStyleBox"); }
    QCheckBox *zeroSuppressBox() const { return child<QCheckBox>("zeroSuppressBox"); }
    QPushButton *stampDateButton() const { return child<QPushButton>("stampDateButton"); }
    QPushButton *stampUpperButton() const { return child<QPushButton>("stampUpperButton"); }
    QPushButton *stampLowerButton() const { return child<QPushButton>("stampLowerButton"); }
    QPushButton *saveButton() const { return child<QPushButton>("saveButton"); }
    QToolButton *copyButton() const { return child<QToolButton>("copyButton"); }
    QScrollArea *scrollArea() const { return child<QScrollArea>("scrollArea"); }
    QMenuBar *menuBar() const { return child<QMenuBar>("menuBar"); }
    SealView *sealView() const { return child<SealView>("sealView"); }
    StatusPanels *statusBar() const { return child<StatusPanels>("statusBar"); }
    QAction *action(const char *name) const { return child<QAction>(name); }
    DateLine &dateLine() const { return *child<DateLine>("dateLine"); }
    ExportActions &exportActions() const { return *child<ExportActions>("exportActions"); }
    const exporting::OutputSize &outputSize() const { return form->outputSize().size(); }
    const QImage &picture() const { return form->document().picture(); }
    const seal::SealCanvas &canvas() const { return form->document().canvas(); }

    // A point of the seal picture in the view's coordinates is the point itself.
    void press(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(sealView(), b, {}, p); }
    void release(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(sealView(), b, {}, p); }
    void moveTo(QPoint p) { QTest::mouseMove(sealView(), p); }
    // A mouse event sent as it is, outside Qt Test's record of held buttons.
    void sendMouse(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(p), QPointF(sealView()->mapToGlobal(p)), button, held, Qt::NoModifier);
        QApplication::sendEvent(sealView(), &event);
    }

    QTemporaryDir dir;
    QDate today{2000, 9, 30};
    std::deque<std::optional<QString>> saveAnswers;
    std::deque<std::optional<SaveTarget>> saveTargets; // 名前を付けて保存's answers
    int dialogShown = 0;
    QStringList dialogFolders; // where each save dialog was opened
    std::deque<std::optional<QString>> sealNames; // 印影帳に登録's answers
    QStringList sealNameSuggestions;
    BoxRecorder boxes;
    std::unique_ptr<MainWindow> form;
};
