#pragma once

#include "app/mainwindow.h"
#include "app/sealview.h"
#include "platform/apptitle.h"
#include "platform/inisettings.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>

// The real main window with its settings in a temporary folder, a fixed
// today (30 September 2000), boxes recorded and save-dialog answers queued.
class MainWindowTest : public ::testing::Test {
protected:
    static constexpr const char *kExecutable = "/opt/sealday/bin/sealday";

    QString settingsPath() const { return dir.filePath(QStringLiteral("config/SEALDAY/SEALDAY.ini")); }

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

    MainWindowEnvironment environment() {
        MainWindowEnvironment env;
        const QString path = settingsPath();
        env.makeSettings = [path] { return std::make_unique<platform::IniSettingsStore>(path); };
        env.today = [this] { return today; };
        env.executablePath = QString::fromLatin1(kExecutable);
        env.askSaveFileName = [this](QWidget *) -> std::optional<QString> {
            ++dialogShown;
            if (saveAnswers.empty())
                return std::nullopt;
            const bool confirmed = saveAnswers.front().has_value();
            const QString name = saveAnswers.front().value_or(QString());
            saveAnswers.pop_front();
            return confirmed ? std::optional<QString>(name) : std::nullopt;
        };
        env.askSaveTarget = [this](QWidget *) -> std::optional<SaveTarget> {
            ++dialogShown;
            if (saveTargets.empty())
                return std::nullopt;
            const auto target = saveTargets.front();
            saveTargets.pop_front();
            return target;
        };
        env.logPixelsY = 96;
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

    // A point of the seal picture in the view's coordinates is the point itself.
    void press(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(form->m_sealView, b, {}, p); }
    void release(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(form->m_sealView, b, {}, p); }
    void moveTo(QPoint p) { QTest::mouseMove(form->m_sealView, p); }

    QTemporaryDir dir;
    QDate today{2000, 9, 30};
    std::deque<std::optional<QString>> saveAnswers;
    std::deque<std::optional<SaveTarget>> saveTargets; // 名前を付けて保存's answers
    int dialogShown = 0;
    BoxRecorder boxes;
    std::unique_ptr<MainWindow> form;
};
