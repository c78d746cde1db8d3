/*
 * These tests drive the main window's exports from the outside: plain save, save under a name,
 * both kinds of copy, the size dialog, refused and interrupted writes, and exports that run on a
 * worker thread. A test queues the answers for the dialogs in `saveAnswers` (plain save) or
 * `saveTargets` (save as, with a type) and only then clicks or triggers, because the dialog is
 * answered during that call. Afterwards it compares the written bytes, the caption, the collected
 * message boxes and the stored settings. Settings are checked after `closeWindow()`, and a second
 * `start()` shows what the next run reads back.
 */
#include "app/outputsizedialog.h"
#include "cli/commandline.h"
#include "app/savedialog.h"
#include "mainwindowfixture.h"
#include "fullfilesystem.h"
#include "platform/files.h"

#include "export/bmp.h"
#include "seal/sealrenderer.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QClipboard>
#include <QDir>
#include <QStandardPaths>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <csignal>
#include <map>
#include <random>
#include <sys/stat.h>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif
#include <unistd.h>

namespace {

// A file that cannot be opened reads as empty, just like an empty one. The checks against a magic
// number or known content therefore also fail when the file was never written.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// `dialogShown` tells an asked save from a silent one: it goes 1, 2 and then stays at 2 for the
// third press.
TEST_F(MainWindowTest, FirstSaveAsksLaterSavesAreSilent) {
    start();
    const QString target = dir.filePath(QStringLiteral("out/seal.BMP"));
    QDir().mkpath(dir.filePath(QStringLiteral("out")));

    // Cancelled: nothing is written and the next press asks again.
    saveAnswers.push_back(std::nullopt);
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_EQ(dialogShown, 1);
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("out"))).isEmpty());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("SEALDAY  Ver" SEALDAY_VERSION));
    // A cancelled dialog must leave the folder from the settings alone; only the successful save
    // further down empties it.
    EXPECT_EQ(exportActions().rememberedFolder(), QStringLiteral("/opt/sealday/bin"));

    saveAnswers.push_back(target);
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_EQ(dialogShown, 2);
    // The expected bytes come from encoding the picture the window holds now, so the test needs no
    // stored sample file.
    EXPECT_EQ(readAll(target), exporting::encodeSealBmp(picture()));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("seal.BMP 238×238"));
    EXPECT_EQ(exportActions().rememberedFolder(), QString()) << "the remembered folder is emptied";
    EXPECT_TRUE(boxes.boxes.empty());

    // The second save writes the same file without a question.
    QTest::mouseClick(stampDateButton(), Qt::LeftButton);
    // No answer is queued for this press. The date stamped just before has to show up in the file,
    // so a save that skipped the write would leave the earlier picture behind.
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_EQ(dialogShown, 2);
    EXPECT_EQ(readAll(target), exporting::encodeSealBmp(picture()));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files), QStringList{"seal.BMP"});

    // The settings are looked at after the close, and the restart then has to tell a stored empty
    // folder from one that was never stored, which would bring the default back.
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored("File", "IniDir"), QString());
    start();
    EXPECT_EQ(exportActions().rememberedFolder(), QString()) << "an empty folder stays empty";
}

TEST_F(MainWindowTest, SaveDialogConfiguration) {
    start();
    const auto dialog = createSaveDialog(form.get());
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("ビットマップファイル(*.BMP)")});
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("BMP"));
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite)) << "a file that is there is not replaced unasked";
    EXPECT_TRUE(dialog->isSizeGripEnabled());
    // With nothing selected Qt may report the current folder instead of an empty list, so both
    // count as "no file name suggested".
    EXPECT_TRUE(dialog->selectedFiles().value(0).isEmpty() || QFileInfo(dialog->selectedFiles().value(0)).isDir());

    // A name typed without an extension gets .BMP.
    const QString folder = dir.filePath(QStringLiteral("typed"));
    QDir().mkpath(folder);
    dialog->setDirectory(folder);
    dialog->selectFile(QStringLiteral("seal"));
    // The call is queued because `exec()` has to be running to be ended by it; an accept made
    // before `exec()` would leave the dialog waiting for a user. Going by name also reaches the
    // slot, which QFileDialog declares protected.
    QMetaObject::invokeMethod(dialog.get(), "accept", Qt::QueuedConnection);
    ASSERT_EQ(dialog->exec(), QDialog::Accepted);
    EXPECT_EQ(dialog->selectedFiles().value(0), folder + QStringLiteral("/seal.BMP"));
}

TEST_F(MainWindowTest, SaveFailuresKeepWhatWasThere) {
    start();
    // Runs one save that has to fail and checks everything a failure must leave alone: the caption
    // and the remembered folder keep their values from the start, while the attempted path stays
    // as the save target.
    const auto expectRefused = [&](const QString &path, const QString &message) {
        boxes.boxes.clear();
        // Without this the click would silently retry the path of the previous call, and the
        // answer queued on the next line would be left over for a later dialog.
        exportActions().forgetFileNames();
        saveAnswers.push_back(path);
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        EXPECT_EQ(boxes.errors(), QStringList{message}) << path.toStdString();
        EXPECT_EQ(form->windowTitle(), QStringLiteral("SEALDAY  Ver" SEALDAY_VERSION));
        EXPECT_EQ(exportActions().rememberedFolder(), QStringLiteral("/opt/sealday/bin"));
        EXPECT_EQ(exportActions().saveTarget(), path) << "the name stays set";
    };

    const QString missing = dir.filePath(QStringLiteral("no/such/folder/seal.BMP"));
    // Builds the expected message from the same helpers for the path and the system's reason, so
    // the comparison holds whatever wording the platform gives the reason.
    const auto cannotCreate = [](const QString &path, platform::FileProblem why) {
        return platform::withFinalPeriod(
            QStringLiteral("ファイル %1 を作成できません\n%2").arg(shown(path), platform::systemReason(why)));
    };
    expectRefused(missing, cannotCreate(missing, platform::FileProblem::NotFound));
    // Pressing again repeats the same attempt, without the dialog.
    const int asked = dialogShown;
    // The boxes are emptied first, so the single error counted below can only come from this
    // second attempt.
    boxes.boxes.clear();
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_EQ(dialogShown, asked);
    EXPECT_EQ(boxes.errors().size(), 1);

    // A read-only file stays as it was.
    const QString readOnly = dir.filePath(QStringLiteral("old.BMP"));
    {
        // The inner scope closes the file, which flushes the text to disk before the mode is
        // changed and the save tries to replace it.
        QFile f(readOnly);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("previous content");
    }
    ::chmod(QFile::encodeName(readOnly).constData(), 0444);
    // On POSIX, renaming a new file over this one needs write permission on the folder only, so
    // the file's own mode has to be respected for the save to be refused here.
    expectRefused(readOnly, cannotCreate(readOnly, platform::FileProblem::PermissionDenied));
    EXPECT_EQ(readAll(readOnly), QByteArray("previous content"));

#ifndef Q_OS_WIN // a Windows folder's read-only flag does not keep files out
    // A folder nobody may write.
    const QString lockedDir = dir.filePath(QStringLiteral("locked"));
    // Mode 0555 lets the folder be listed and entered but no file be created in it. The mode goes
    // back to 0755 at the end, so that the temporary directory can be cleared away.
    QDir().mkpath(lockedDir);
    ::chmod(QFile::encodeName(lockedDir).constData(), 0555);
    const QString inLocked = lockedDir + QStringLiteral("/seal.BMP");
    expectRefused(inLocked, cannotCreate(inLocked, platform::FileProblem::PermissionDenied));
    EXPECT_FALSE(QFile::exists(inLocked));
    ::chmod(QFile::encodeName(lockedDir).constData(), 0755);
#endif
}

TEST_F(MainWindowTest, WriteFailingMidwayLeavesTheOldFile) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "a file size limit as POSIX has it";
#else
    start();
    const QString target = dir.filePath(QStringLiteral("seal.BMP"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the old picture");
    }
    // A disk that fills up: files of this process may not grow past 64 KiB.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Growing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write itself fails with an error, much as it does on a full disk.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, which lets an ordinary
    // process raise the soft one again afterwards.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    saveAnswers.push_back(target);
    QTest::mouseClick(saveButton(), Qt::LeftButton);

    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // The checks wait until the limit and the signal handler are restored: a failing ASSERT leaves
    // the test at once, and every later test in this process would otherwise run under the 64 KiB
    // limit.
    ASSERT_EQ(boxes.errors().size(), 1);
    // Only the beginning is compared, since the text after the colon is the system's own reason.
    EXPECT_TRUE(boxes.errors()[0].startsWith(QStringLiteral("ストリームへの書き込みエラー\n%1: ").arg(target)))
        << boxes.errors()[0].toStdString();
    EXPECT_EQ(readAll(target), QByteArray("the old picture"));
    // Hidden files are listed as well, so a leftover whose name starts with a dot would be noticed
    // too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"seal.BMP"}) << "no temporary file left";
    EXPECT_EQ(form->windowTitle(), QStringLiteral("SEALDAY  Ver" SEALDAY_VERSION));
#endif
}

TEST_F(MainWindowTest, ClipboardHoldsTheSealAsItWasAtTheCopy) {
    start();
    QTest::mouseClick(stampDateButton(), Qt::LeftButton);
    // QImage's comparison treats images of different formats as unequal, and the clipboard may
    // hand back another format than the one put in. Both sides are brought to RGB32 so that only
    // the pixels decide.
    const QImage atCopy = picture().convertToFormat(QImage::Format_RGB32);
    QTest::mouseClick(copyButton(), Qt::LeftButton);
    QClipboard *clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(clipboard->mimeData()->hasImage());
    EXPECT_TRUE(clipboard->image().convertToFormat(QImage::Format_RGB32) == atCopy);

    // Later strokes and stamps do not reach what is pasted.
    press({20, 225});
    // A press, a move and a release make one stroke, so the window's picture now differs from the
    // copied one.
    moveTo({200, 225});
    release({200, 225});
    QTest::mouseClick(stampUpperButton(), Qt::LeftButton);
    EXPECT_TRUE(clipboard->image().convertToFormat(QImage::Format_RGB32) == atCopy);

    // The menu item copies too.
    action("copyAction")->trigger();
    // This copy includes the stroke and the upper stamp, so it also shows that the menu item
    // replaced the earlier clipboard content.
    EXPECT_TRUE(clipboard->image().convertToFormat(QImage::Format_RGB32) ==
                picture().convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(boxes.boxes.empty());
}

// 名前を付けて保存: every type through the menu; the chosen file becomes the
// one ﾌｧｲﾙに保存 writes silently, in its type.
TEST_F(MainWindowTest, SaveInEveryType) {
    start();
    QTest::mouseClick(stampDateButton(), Qt::LeftButton);
    // The caption tells the file's own size: pixels, or millimetres for vectors.
    const struct {
        const char *name;
        exporting::SealFormat format;
        QByteArray magic;
        // The vector side of 18.39 mm is a little more than the seal's 18 mm diameter. At 600 dpi
        // it comes to 18.39 / 25.4 × 600 = 434.4 pixels, which the PNG holds in 435. The bitmap
        // keeps the canvas's own 238 pixels.
        const char *size;
    } cases[] = {
        {"seal.BMP", exporting::SealFormat::Bmp, "BM", "238×238"},
        {"seal.png", exporting::SealFormat::Png, "\x89PNG", "435×435"},
        {"seal.svg", exporting::SealFormat::Svg, "<?xml", "18.39×18.39 mm"},
        {"seal.pdf", exporting::SealFormat::Pdf, "%PDF", "18.39×18.39 mm"},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        saveTargets.push_back(SaveTarget{path, c.format});
        action("saveAsAction")->trigger();
        ASSERT_TRUE(readAll(path).startsWith(c.magic)) << c.name;
        EXPECT_EQ(form->windowTitle(), QStringLiteral("%1 %2").arg(QString::fromLatin1(c.name), QString::fromUtf8(c.size)));
        // The next plain save goes to the same file, in the same type, unasked.
        QFile::remove(path);
        // The file has just been removed, so only a real write can bring it back for the magic
        // check below. An unchanged counter shows that the path and the type were both remembered.
        const int asked = dialogShown;
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        EXPECT_EQ(dialogShown, asked);
        EXPECT_TRUE(readAll(path).startsWith(c.magic)) << c.name;
    }
    EXPECT_TRUE(boxes.errors().isEmpty());
    // The bitmap was written in the first round and the picture has not changed since, so this
    // also shows that the later types did not write over it.
    EXPECT_EQ(readAll(dir.filePath("seal.BMP")), exporting::encodeSealBmp(picture()));
}

// Each type's write is atomic: a target that cannot be made is refused with
// the bitmap's message and whatever was there stays.
TEST_F(MainWindowTest, EveryTypeKeepsWhatWasThereOnFailure) {
    start();
    for (auto format : {exporting::SealFormat::Bmp, exporting::SealFormat::Png, exporting::SealFormat::Svg,
                        exporting::SealFormat::Pdf}) {
        const QString ext = exporting::extensionOf(format);
        const QString missing = dir.filePath(QStringLiteral("no/folder/seal.") + ext);
        boxes.boxes.clear();
        saveTargets.push_back(SaveTarget{missing, format});
        action("saveAsAction")->trigger();
        // The whole list is compared, so a second box for the same failure would fail the test as
        // well.
        EXPECT_EQ(boxes.errors(), QStringList{platform::withFinalPeriod(
                                      QStringLiteral("ファイル %1 を作成できません\n%2")
                                          .arg(shown(missing), platform::systemReason(platform::FileProblem::NotFound)))});

        const QString readOnly = dir.filePath(QStringLiteral("old.") + ext);
        {
            QFile f(readOnly);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("previous content");
        }
        ::chmod(QFile::encodeName(readOnly).constData(), 0444);
        boxes.boxes.clear();
        saveTargets.push_back(SaveTarget{readOnly, format});
        action("saveAsAction")->trigger();
        EXPECT_EQ(boxes.errors().size(), 1) << ext.toStdString();
        EXPECT_EQ(readAll(readOnly), QByteArray("previous content"));
        // The trailing star also matches names that go on after the extension, such as a temporary
        // file named after its target.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.") + ext + QStringLiteral("*")}, QDir::Files),
                  QStringList{QStringLiteral("old.") + ext})
            << "no temporary file left";
    }
}

// The first save's dialog offers the bitmap, but a name typed with .png,
// .svg or .pdf saves in that type; a failed 名前を付けて保存 leaves the file
// ﾌｧｲﾙに保存 writes as it was.
TEST_F(MainWindowTest, FirstSaveTakesATypedTypeAndAFailedSaveAsChangesNothing) {
    start();
    const struct {
        // The last case is the fallback: an extension that names none of the types is kept in the
        // file name, but the content is a bitmap.
        const char *name;
        QByteArray magic;
    } cases[] = {{"first.png", "\x89PNG"}, {"first.svg", "<?xml"}, {"first.pdf", "%PDF"}, {"first.txt", "BM"}};
    for (const auto &c : cases) {
        // Forgetting the name makes every round a first save; otherwise the second click would
        // write first.png again without asking.
        exportActions().forgetFileNames();
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        saveAnswers.push_back(path);
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        EXPECT_TRUE(readAll(path).startsWith(c.magic)) << c.name;
    }
    const QString good = dir.filePath(QStringLiteral("good.png"));
    saveTargets.push_back(SaveTarget{good, exporting::SealFormat::Png});
    action("saveAsAction")->trigger();
    const QString bad = dir.filePath(QStringLiteral("no/such/folder/bad.svg"));
    saveTargets.push_back(SaveTarget{bad, exporting::SealFormat::Svg});
    action("saveAsAction")->trigger();
    // The boxes were not cleared since the start, so this one error is the refused svg and all the
    // saves before it went through without a message.
    ASSERT_EQ(boxes.errors().size(), 1);
    // With the good file gone, its return shows which target the next plain save really used.
    QFile::remove(good);
    boxes.boxes.clear();
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_TRUE(boxes.errors().isEmpty()) << "the failed path is not tried again";
    EXPECT_TRUE(readAll(good).startsWith("\x89PNG")) << "the last good target, in its type";
    EXPECT_EQ(exportActions().saveTarget(), good);
}

// The save dialogs open in the documents folder at first, then where the
// last file went, this run and the next; the folder is kept in a value of our
// own, written as the system writes paths.
TEST_F(MainWindowTest, SaveDialogsOpenWhereTheLastFileWent) {
    start();
    QDir().mkpath(dir.filePath(QStringLiteral("first")));
    QDir().mkpath(dir.filePath(QStringLiteral("second")));
    saveAnswers.push_back(dir.filePath(QStringLiteral("first/a.BMP")));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    saveTargets.push_back(SaveTarget{dir.filePath(QStringLiteral("second/b.png")), exporting::SealFormat::Png});
    action("saveAsAction")->trigger();
    // A cancelled dialog is enough here: its only purpose is to record the folder it opens in.
    saveTargets.push_back(std::nullopt);
    action("saveAsAction")->trigger();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // An empty documents path would make the comparison below pass even if the dialog were given
    // no folder at all.
    ASSERT_FALSE(documents.isEmpty());
    EXPECT_EQ(dialogFolders, (QStringList{documents, dir.filePath(QStringLiteral("first")), dir.filePath(QStringLiteral("second"))}));
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored("File", "LastDir"), QDir::toNativeSeparators(dir.filePath(QStringLiteral("second"))));
    EXPECT_EQ(stored("File", "IniDir"), QString()) << "IniDir keeps its own rule";

    // The record of folders outlives the window, so it is emptied to leave only what the second
    // run's dialog opens with.
    dialogFolders.clear();
    start();
    saveAnswers.push_back(std::nullopt);
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_EQ(dialogFolders, QStringList{dir.filePath(QStringLiteral("second"))});
}

// Cancelling the first dialog must not change the type either: the format in use is still the
// bitmap.
TEST_F(MainWindowTest, FreshStartSaveStillAsksForABitmap) {
    start();
    saveAnswers.push_back(std::nullopt);
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_EQ(dialogShown, 1);
    EXPECT_TRUE(saveTargets.empty());
    EXPECT_EQ(exportActions().saveFormat(), exporting::SealFormat::Bmp);
}

// The size dialog: a bad entry is named in the dialog and nothing changes; a
// good one is used and kept in a section of its own.
TEST_F(MainWindowTest, OutputSizeDialogAndItsSetting) {
    start();
    // `trigger()` blocks for as long as the modal dialog is open, so the work is put in a zero
    // timer beforehand and runs inside the dialog's own event loop. The message is written through
    // the pointer before `trigger()` returns, so the caller can read it straight away.
    auto runDialog = [&](const QString &diameter, const QString &dpi, QString *message) {
        QTimer::singleShot(0, form.get(), [&, diameter, dpi, message] {
            auto *dialog = qobject_cast<OutputSizeDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QLineEdit *>(QStringLiteral("diameterEdit"))->setText(diameter);
            QLineEdit *dpiEdit = dialog->findChild<QLineEdit *>(QStringLiteral("dpiEdit"));
            dpiEdit->setText(dpi);
            // Return in the edit stands for pressing the default button and runs the dialog's
            // check of both entries.
            QTest::keyClick(dpiEdit, Qt::Key_Return);
            *message = dialog->findChild<QLabel *>(QStringLiteral("messageLabel"))->text();
            // A refused entry leaves the dialog open, and `trigger()` would then never return, so
            // it is closed here. An accepted entry has already hidden it.
            if (dialog->isVisible())
                dialog->reject();
        });
        action("outputSizeAction")->trigger();
    };
    QString message;
    // 70 lies outside the 10 to 60 mm range, so the diameter in use has to stay at 18.
    runDialog(QStringLiteral("70"), QStringLiteral("600"), &message);
    EXPECT_TRUE(message.startsWith(QStringLiteral("直径は 10 から 60 まで"))) << message.toStdString();
    EXPECT_EQ(outputSize().diameterMm, 18);
    ASSERT_TRUE(closeWindow());
    // "<missing>" means the key is not in the file at all, unlike the empty string an emptied
    // value gives.
    EXPECT_EQ(stored("Output", "Diameter"), QStringLiteral("<missing>")) << "nothing stored until chosen";

    start();
    runDialog(QStringLiteral("16.5"), QStringLiteral("1200"), &message);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(outputSize().diameterMm, 16.5);
    EXPECT_EQ(outputSize().dpi, 1200);
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored("Output", "Diameter"), QStringLiteral("16.5"));
    EXPECT_EQ(stored("Output", "Dpi"), QStringLiteral("1200"));
    // This third start can only know 16.5 and 1200 from the settings file, so it covers the
    // reading side.
    start();
    EXPECT_EQ(outputSize().diameterMm, 16.5);
    EXPECT_EQ(outputSize().dpi, 1200);
}

TEST_F(MainWindowTest, TransparentCopyIsAPngOfTheChosenSize) {
    start();
    QTest::mouseClick(stampDateButton(), Qt::LeftButton);
    QTest::keyClick(form.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data && data->hasFormat(QStringLiteral("image/png")));
    QImage png;
    ASSERT_TRUE(png.loadFromData(data->data(QStringLiteral("image/png")), "PNG"));
    EXPECT_EQ(png.width(), 435); // 18 mm at 600 dpi
    // The corner lies outside the round seal, so it shows whether the background is really
    // transparent and not white.
    EXPECT_EQ(png.pixelColor(0, 0).alpha(), 0);
    // PNG stores its resolution in dots per metre: 600 / 0.0254 = 23622.05, rounded to 23622.
    EXPECT_EQ(png.dotsPerMeterX(), qRound(600 / 0.0254));
}

// The same inputs through the window and through the command line give the
// same bitmap, byte for byte.
TEST_F(MainWindowTest, WindowAndCommandLineMakeTheSameBitmap) {
    const struct {
        int style;
        bool zeroSuppress;
        const char *upper, *lower;
        QDate date;
    } cases[] = {
        {0, false, "氏", "名", {2000, 9, 30}},
        {3, true, "経理", "山田", {2026, 12, 16}},
        {2, true, "ﾃｽﾄ123", "ABCDEFGHIJ", {2019, 5, 1}},
        {1, false, "営業部長", "鈴木一郎", {1989, 1, 7}},
    };
    for (const auto &c : cases) {
        // The date and the settings have to be in place before `start()`, since the window takes
        // its date style and zero suppression from them.
        today = c.date;
        seedSettings(QStringLiteral("[Name]\nMiddle=%1\n[Check]\nCheck1=%2\n").arg(c.style).arg(c.zeroSuppress ? 1 : 0).toUtf8());
        start();
        upperTextEdit()->setText(QString::fromUtf8(c.upper));
        lowerTextEdit()->setText(QString::fromUtf8(c.lower));
        // The three stamps are pressed in the order date, upper, lower; the bitmap has to match
        // what the command line draws from its options.
        for (QPushButton *b : {stampDateButton(), stampUpperButton(), stampLowerButton()})
            QTest::mouseClick(b, Qt::LeftButton);
        const QString fromWindow = dir.filePath(QStringLiteral("window.BMP"));
        saveAnswers.push_back(fromWindow);
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        ASSERT_TRUE(boxes.boxes.empty());

        const QString fromCommandLine = dir.filePath(QStringLiteral("cli.bmp"));
        QStringList args = {"sealday", "--date", c.date.toString(Qt::ISODate), "--date-style", QString::number(c.style),
                            "--upper", QString::fromUtf8(c.upper), "--lower", QString::fromUtf8(c.lower), "-o", fromCommandLine};
        if (c.zeroSuppress)
            args << "--zero-suppress";
        // The last argument is a date that none of the cases uses, so a run that fell back on it
        // instead of `--date` would give another bitmap.
        ASSERT_EQ(cli::runCommandLine(args, stdout, stderr, QDate(1999, 1, 1)), cli::Success);
        EXPECT_EQ(readAll(fromCommandLine), readAll(fromWindow)) << c.upper;
        ASSERT_TRUE(closeWindow());
        // For the run at another screen resolution (below).
        if (const QString keep = qEnvironmentVariable("SEALDAY_KEEP_SEALS"); !keep.isEmpty()) {
            // The copy is named after the upper text, which differs in each case. That matters
            // because `QFile::copy` refuses to replace a file that exists.
            ASSERT_TRUE(QFile::copy(fromWindow, QStringLiteral("%1/%2.bmp").arg(keep, c.upper)));
        }
    }
}

// The seal is laid out at one resolution whatever the monitor: the same test
// run at a screen of 96 and of 144 dpi (a scaled desktop) makes the same bytes.
TEST_F(MainWindowTest, TheSealIsTheSameOnEveryMonitor) {
    // The variable marks a process started by this very test, so the guard keeps it from starting
    // itself over and over.
    if (qEnvironmentVariableIsSet("SEALDAY_KEEP_SEALS"))
        GTEST_SKIP() << "the run this test starts";
    std::map<int, QStringList> seals;
    for (const int dpi : {96, 144}) {
        const QString keep = dir.filePath(QString::number(dpi));
        ASSERT_TRUE(QDir().mkpath(keep));
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_FONT_DPI"), QString::number(dpi));
        env.insert(QStringLiteral("SEALDAY_KEEP_SEALS"), keep);
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The program runs itself with two tests only. The second one checks that the asked
        // resolution took effect; without it, equal seals could simply mean that both runs used
        // the same screen.
        run.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=MainWindowTest.WindowAndCommandLineMakeTheSameBitmap:"
                                  "MainWindowTest.ScreenResolutionIsAsAsked")});
        ASSERT_TRUE(run.waitForFinished(120000));
        // Standard output is kept for this message, while the child's error output goes straight
        // through to ours.
        ASSERT_EQ(run.exitCode(), 0) << "at " << dpi << " dpi:\n" << run.readAllStandardOutput().toStdString();
        // Sorting by name puts the seals of both runs in the same order, and Base64 makes the raw
        // bytes a text that can be compared and printed.
        for (const QString &name : QDir(keep).entryList(QDir::Files, QDir::Name))
            seals[dpi] << QString::fromLatin1(readAll(QDir(keep).filePath(name)).toBase64());
    }
    // One file for each of the four cases. Without this check two empty lists would count as
    // equal.
    ASSERT_EQ(seals[96].size(), 4);
    EXPECT_EQ(seals[96], seals[144]);
}

// In the runs above the screen is what QT_FONT_DPI asks for.
TEST_F(MainWindowTest, ScreenResolutionIsAsAsked) {
    // The result is 0 both when the variable is unset and when it is not a number.
    const int asked = qEnvironmentVariableIntValue("QT_FONT_DPI");
    if (asked == 0)
        GTEST_SKIP() << "QT_FONT_DPI is not set";
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Qt may split the resolution into a logical part and a scale factor, so their product is
    // compared: 96 at a ratio of 1.5 is 144 as well.
    EXPECT_DOUBLE_EQ(screen->logicalDotsPerInchY() * screen->devicePixelRatio(), asked);
}

// A full disk: saving every type over an old file smaller and larger than
// Qt's write buffer, then closing the window. Every old file stays byte for
// byte, every failure is shown, and the window stays open until the settings
// can be written.
TEST_F(MainWindowTest, FullDiskLosesNothing) {
    SmallFileSystem disk;
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    const QByteArray oldSettings = "[Name]\nUp=経理\n";
    // 200 bytes and 40 KiB are the two sides of the write buffer's size.
    const QByteArray small(200, 's'), large(40 * 1024, 'L');
    const auto put = [&](const QString &name, const QByteArray &bytes) {
        QFile f(disk.path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    put(QStringLiteral("SEALDAY.ini"), oldSettings);
    const exporting::SealFormat formats[] = {exporting::SealFormat::Bmp, exporting::SealFormat::Png,
                                             exporting::SealFormat::Svg, exporting::SealFormat::Pdf};
    for (const auto format : formats) {
        put(QStringLiteral("small.") + exporting::extensionOf(format), small);
        put(QStringLiteral("large.") + exporting::extensionOf(format), large);
    }
    // The window is built by hand instead of through `start()`, so that its settings file lies on
    // the small disk and the close meets the same lack of room as the exports.
    MainWindowEnvironment env = environment();
    const QString settings = disk.path(QStringLiteral("SEALDAY.ini"));
    env.makeSettings = [settings] { return std::make_unique<platform::IniSettingsStore>(settings); };
    form = std::make_unique<MainWindow>(env);
    form->show();
    QTest::mouseClick(stampDateButton(), Qt::LeftButton);
    // The disk is filled only now, after the old files are in place and the window is up; from
    // here on new data finds no room.
    disk.fill();

    for (const auto format : formats) {
        for (const QString size : {"small", "large"}) {
            const QString path = disk.path(size + "." + exporting::extensionOf(format));
            boxes.boxes.clear();
            saveTargets.push_back(SaveTarget{path, format});
            action("saveAsAction")->trigger();
            ASSERT_EQ(boxes.errors().size(), 1) << path.toStdString();
            EXPECT_TRUE(boxes.errors()[0].startsWith(QStringLiteral("ストリームへの書き込みエラー\n"))) << boxes.errors()[0].toStdString();
            // The old content has to be whole, not merely present: a target truncated before the
            // failing write would show up here.
            EXPECT_EQ(readAll(path), size == "small" ? small : large) << path.toStdString();
            EXPECT_EQ(form->windowTitle(), MainWindow::kCaption);
        }
    }
    boxes.boxes.clear();
    // The settings cannot be written, so the close is refused and the window lives on for the
    // second try below.
    EXPECT_FALSE(closeWindow());
    ASSERT_EQ(boxes.errors().size(), 1);
    EXPECT_TRUE(boxes.errors()[0].contains(settings)) << boxes.errors()[0].toStdString();
    EXPECT_EQ(readAll(settings), oldSettings);
    // The ten are the settings file, eight old pictures (four types in two sizes) and the hidden
    // .filler.
    EXPECT_EQ(QDir(disk.path(".")).entryList(QDir::Files | QDir::Hidden).size(), 10) << "no temporary file left";

    QFile::remove(disk.path(QStringLiteral(".filler")));
    EXPECT_TRUE(closeWindow()) << "with room again the close writes and ends";
    EXPECT_TRUE(readAll(settings).contains("Up=経理"));
}

// The worst seal (a heavy signature) at a large size is made on a worker
// thread: the window answers meanwhile, a second export is refused, later
// strokes do not reach the file, and the file is byte for byte what the GUI
// thread makes of the same seal.
TEST_F(MainWindowTest, LargeExportsRunBesideTheWindowAndMakeTheSameFile) {
    // At 60 mm and 1200 dpi the diameter alone is 60 / 25.4 × 1200 = 2835 pixels, which takes the
    // export into the range handled by the worker thread.
    seedSettings("[Output]\nDiameter=60\nDpi=1200\n");
    start();
    QTest::mouseClick(stampDateButton(), Qt::LeftButton);
    seal::SealDocument &document = form->document();
    // The fixed seed gives the same signature on every run, and the remainder by 238 keeps each
    // point within 0 to 237, inside the canvas.
    std::mt19937 random(7);
    for (int s = 0; s < 20; ++s) {
        document.beginStroke({int(random() % 238), int(random() % 238)});
        for (int i = 0; i < 50; ++i)
            document.extendStroke({int(random() % 238), int(random() % 238)});
        document.endStroke({0, 0});
    }
    // The steps are kept from before the export, because the stroke drawn while it runs changes
    // the document.
    const seal::SealSteps asked = document.steps();
    const exporting::OutputSize size = outputSize();
    // A precondition of the test: below this side the export would not go to the background, and
    // the checks for a busy window would mean nothing.
    ASSERT_GE(seal::renderedSide(size.scaleAt(size.dpi)), ExportActions::kBackgroundSide);

    const QString path = dir.filePath(QStringLiteral("large.png"));
    saveTargets.push_back(SaveTarget{path, exporting::SealFormat::Png});
    action("saveAsAction")->trigger();
    EXPECT_TRUE(exportActions().isBusy());
    // The window goes on: a stroke is drawn, a second export is refused.
    press({20, 225});
    moveTo({200, 225});
    release({200, 225});
    const int asked2 = dialogShown;
    // No target is queued for this trigger, since it has to be turned away before any dialog comes
    // up.
    action("saveAsAction")->trigger();
    EXPECT_EQ(dialogShown, asked2) << "no second dialog while busy";
    // The wait keeps processing events, so the window can take in the end of the export; a plain
    // sleep would block the GUI thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exportActions().isBusy(); }, 120000));
    EXPECT_TRUE(boxes.errors().isEmpty());
    // The comparison uses `asked` and not the document, which by now has one more stroke. The
    // bytes agree only if the worker drew the steps as they stood at the trigger.
    EXPECT_EQ(readAll(path), exporting::encodeSealPng(asked, size)) << "the same bytes as on the GUI thread";
    EXPECT_EQ(form->windowTitle(), QStringLiteral("large.png %1").arg(exporting::describeSize(exporting::SealFormat::Png, size)));

    // A vector file of a long signature is made beside the window too.
    const seal::SealSteps vectorAsked = document.steps();
    // These steps include the stroke drawn during the first export, so this file has to contain
    // it.
    const QString svg = dir.filePath(QStringLiteral("large.svg"));
    saveTargets.push_back(SaveTarget{svg, exporting::SealFormat::Svg});
    action("saveAsAction")->trigger();
    EXPECT_TRUE(exportActions().isBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exportActions().isBusy(); }, 120000));
    EXPECT_EQ(readAll(svg), exporting::encodeSealSvg(vectorAsked, size));
}

// Closing while a large export runs waits for it: the file asked for is written.
TEST_F(MainWindowTest, CloseWaitsForAnExportInProgress) {
    seedSettings("[Output]\nDiameter=60\nDpi=1200\n");
    start();
    const QString path = dir.filePath(QStringLiteral("closing.png"));
    saveTargets.push_back(SaveTarget{path, exporting::SealFormat::Png});
    action("saveAsAction")->trigger();
    // If the export were already over here, the close would have nothing to wait for and the test
    // would prove nothing.
    ASSERT_TRUE(exportActions().isBusy());
    ASSERT_TRUE(closeWindow());
    // The file is read right after the close without any wait of its own, so it must have been
    // complete by the time `closeWindow()` returned.
    EXPECT_TRUE(readAll(path).startsWith("\x89PNG"));
}
