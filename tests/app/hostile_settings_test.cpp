#include "mainwindowfixture.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class HostileSettingsTest : public MainWindowTest {
protected:
    void makeFolder() { QDir().mkpath(QFileInfo(settingsPath()).absolutePath()); }

    // Files kept beside the settings file whose names start with `prefix`.
    QFileInfoList keptBeside(const QString &prefix) const {
        const QFileInfo file(settingsPath());
        return QDir(file.absolutePath())
            .entryInfoList({file.fileName() + QLatin1Char('.') + prefix + QStringLiteral("-*")},
                           QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }
};

} // namespace

// What is in the settings file's place: the window opens with the defaults
// at once, and the close keeps the thing aside and writes a fresh file.
TEST_F(HostileSettingsTest, SpecialFilesAreKeptAsideAndNeverRead) {
    const struct {
        const char *what;
        std::function<void(const QString &path)> make;
        std::function<bool(const QFileInfo &kept)> keptAsItWas;
    } cases[] = {
#ifndef Q_OS_WIN // FIFOs and devices as POSIX has them
        {"a FIFO", [](const QString &p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
         [](const QFileInfo &k) {
             struct stat st {};
             return ::lstat(QFile::encodeName(k.filePath()).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
         }},
        {"a link to /dev/zero", [](const QString &p) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), p)); },
         [](const QFileInfo &k) { return k.isSymLink() && k.symLinkTarget() == QStringLiteral("/dev/zero"); }},
#endif
        {"a file of more than 16 MiB",
         [](const QString &p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[Name]\nUp=big\n");
             ASSERT_TRUE(f.resize(17 * 1024 * 1024)); // sparse: cheap to make
         },
         [](const QFileInfo &k) { return k.isFile() && k.size() == 17 * 1024 * 1024; }},
        // Under the size that any file is refused at, but no settings file:
        // each would cost seconds and hundreds of megabytes to keep.
        {"a quarter mebibyte and more in one value",
         [](const QString &p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[Name]\nUp=" + QByteArray(300 * 1024, 'x') + "\n");
         },
         [](const QFileInfo &k) { return k.isFile() && k.size() > 300 * 1024; }},
        {"a value longer than a text field holds (100,000 characters)",
         [](const QString &p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[Name]\nUp=" + QByteArray(100000, 'x') + "\n");
         },
         [](const QFileInfo &k) { return k.isFile() && k.size() == 100011; }},
        {"more than 10,000 lines",
         [](const QString &p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[Name]\n" + QByteArray("a=b\n").repeated(10001));
         },
         [](const QFileInfo &k) { return k.isFile() && k.size() == 7 + 4 * 10001; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        makeFolder();
        c.make(settingsPath());

        MainWindow &f = start();
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(f.pos(), QPoint(10, 10));
        EXPECT_EQ(upperTextEdit()->text(), QStringLiteral("氏"));
        upperTextEdit()->setText(QStringLiteral("新"));
        ASSERT_TRUE(closeWindow());

        EXPECT_TRUE(QFileInfo(settingsPath()).isFile());
        EXPECT_FALSE(QFileInfo(settingsPath()).isSymLink());
        EXPECT_EQ(stored("Name", "Up"), QStringLiteral("新"));
        const QFileInfoList kept = keptBeside(QStringLiteral("unreadable"));
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(c.keptAsItWas(kept[0])) << kept[0].filePath().toStdString();
        form.reset();
    }
}

// Nothing can be written: the error names the file and the reason; a second
// close may leave without the settings, after asking.
TEST_F(HostileSettingsTest, UnwritableSettingsNeverTrapTheUser) {
    makeFolder();
    ASSERT_TRUE(QDir().mkdir(settingsPath())); // a folder where the file should be
    MainWindow &f = start();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(upperTextEdit()->text(), QStringLiteral("氏"));

    EXPECT_FALSE(closeWindow());
    ASSERT_EQ(boxes.errors().size(), 1);
    const QString error = boxes.errors()[0];
    EXPECT_TRUE(error.startsWith(QStringLiteral("キー Locate の作成に失敗しました\n") + shown(settingsPath()) + QStringLiteral(": ")))
        << error.toStdString();
    EXPECT_GT(error.size(), QStringLiteral("キー Locate の作成に失敗しました\n").size() + settingsPath().size() + 3)
        << "the system's reason follows the path";

    boxes.answers = {false};
    EXPECT_FALSE(closeWindow());
    EXPECT_EQ(boxes.questions(), QStringList{QStringLiteral("設定を保存できません。保存せずに終了しますか？")});
    EXPECT_TRUE(f.isVisible());

    boxes.answers = {true};
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(boxes.errors().size(), 1) << "the question replaces a second error box";
    EXPECT_TRUE(QFileInfo(settingsPath()).isDir()) << "a folder is never moved";
    EXPECT_TRUE(keptBeside(QStringLiteral("unreadable")).isEmpty());
}

// A close after a failed one that now succeeds asks nothing.
TEST_F(HostileSettingsTest, AWriteThatSucceedsAgainAsksNothing) {
    makeFolder();
    ASSERT_TRUE(QDir().mkdir(settingsPath()));
    start();
    EXPECT_FALSE(closeWindow());
    ASSERT_TRUE(QDir().rmdir(settingsPath()));
    EXPECT_TRUE(closeWindow());
    EXPECT_TRUE(boxes.questions().isEmpty());
    EXPECT_EQ(stored("Name", "Up"), QStringLiteral("氏"));
}

TEST_F(HostileSettingsTest, ValuesThatOnceBrokeTheStart) {
    seedSettings("[Locate]\nTop=2147483647\nLeft=-2147483648\n[Name]\nUp=a,b\nDown=\"c, d\"\n");
    MainWindow &f = start();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(upperTextEdit()->text(), QStringLiteral("a,b")); // a comma is no list
    EXPECT_EQ(lowerTextEdit()->text(), QStringLiteral("c, d"));
    // Far off the screen, with no overflow on the way: brought back whole
    // into the screen's nearest corner.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(f.pos(), QPoint(screen.left(), screen.bottom() + 1 - MainWindow::kOuterHeight));
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored("Name", "Up"), QStringLiteral("a,b"));
}

// A start that stopped on a stored value writes the defaults it filled in at
// the next close; the file as it was is kept beside the new one first.
TEST_F(HostileSettingsTest, BadValueFileIsKeptBeforeTheCloseReplacesIt) {
    const QByteArray original = "[Locate]\nTop=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\n)\n[Name]\nUp=上\nDown=下\nMiddle=1\n";
    seedSettings(original);
    start();
    EXPECT_EQ(boxes.errors(), QStringList{QStringLiteral("'Top' のデータ型が不正です.")});
    ASSERT_TRUE(closeWindow());
    const QFileInfoList kept = keptBeside(QStringLiteral("bad-value"));
    ASSERT_EQ(kept.size(), 1);
    QFile copy(kept[0].filePath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original);
    EXPECT_EQ(stored("Name", "Up"), QStringLiteral("氏"));

    // The next run starts cleanly and keeps no further copy.
    start();
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(keptBeside(QStringLiteral("bad-value")).size(), 1);
}

// The output size follows the rule of every other value: what cannot be used
// is kept aside before the close writes over it.
TEST_F(HostileSettingsTest, BadOutputSizeIsKeptBeforeTheCloseReplacesIt) {
    for (const QByteArray &output : {QByteArray("Diameter=0,018\nDpi=600\n"), QByteArray("Diameter=18\nDpi=@Variant(x)\n"),
                                    QByteArray("Diameter=abc\n")}) {
        QDir(QFileInfo(settingsPath()).absolutePath()).removeRecursively();
        const QByteArray original = "[Name]\nUp=上\n[Output]\n" + output;
        seedSettings(original);
        start();
        EXPECT_TRUE(boxes.errors().isEmpty()) << "the start goes on";
        EXPECT_EQ(outputSize().diameterMm, 18);
        EXPECT_EQ(outputSize().dpi, 600);
        ASSERT_TRUE(closeWindow());
        const QFileInfoList kept = keptBeside(QStringLiteral("bad-value"));
        ASSERT_EQ(kept.size(), 1) << output.toStdString();
        QFile copy(kept[0].filePath());
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), original);
        // Replaced: the next run keeps no further copy.
        start();
        EXPECT_TRUE(boxes.errors().isEmpty());
        ASSERT_TRUE(closeWindow());
        EXPECT_EQ(keptBeside(QStringLiteral("bad-value")).size(), 1) << output.toStdString();
        EXPECT_EQ(stored("Name", "Up"), QStringLiteral("上"));
    }
    // Good values keep no copy.
    QDir(QFileInfo(settingsPath()).absolutePath()).removeRecursively();
    seedSettings("[Output]\nDiameter=16.5\nDpi=1200\n");
    start();
    ASSERT_TRUE(closeWindow());
    EXPECT_TRUE(keptBeside(QStringLiteral("bad-value")).isEmpty());
}

#ifdef Q_OS_WIN
#include "platform/registrysettings.h"

#include <windows.h>

namespace {

// The window over a registry key of the test's own, as the Windows build
// keeps its settings: values of the wrong type or of an absurd size.
class RegistryHostileSettingsTest : public HostileSettingsTest {
protected:
    void SetUp() override {
        leaf = QStringLiteral("SEALDAY-window-test-%1").arg(QCoreApplication::applicationPid());
        removeAll();
    }
    void TearDown() override { removeAll(); }

    MainWindow &startOnRegistry() {
        MainWindowEnvironment env = environment();
        env.makeSettings = [path = key()] { return std::make_unique<platform::RegistrySettingsStore>(path); };
        form = std::make_unique<MainWindow>(env);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }
    QString key() const { return QStringLiteral("Software\\") + leaf; }
    void seed(const QString &section, const QString &name, DWORD type, const QByteArray &data) {
        const std::wstring path = (key() + QLatin1Char('\\') + section).toStdWString();
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), name.toStdWString().c_str(), type, data.constData(),
                                  DWORD(data.size())),
                  ERROR_SUCCESS);
    }
    static QByteArray text(const QString &s) { return QByteArray(reinterpret_cast<const char *>(s.utf16()), (s.size() + 1) * 2); }
    // A value's type and text (for REG_SZ), or nothing when it is missing.
    static std::optional<std::pair<DWORD, QString>> value(const QString &path, const QString &section, const QString &name) {
        const std::wstring p = (path + QLatin1Char('\\') + section).toStdWString(), n = name.toStdWString();
        DWORD type = 0, bytes = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, p.c_str(), n.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        QByteArray data(int(bytes), '\0');
        RegGetValueW(HKEY_CURRENT_USER, p.c_str(), n.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &bytes);
        return std::pair{type, type == REG_SZ ? QString::fromWCharArray(reinterpret_cast<const wchar_t *>(data.constData()))
                                             : QString()};
    }
    // The keys kept beside ours whose names start with `why`.
    QStringList keptCopies(const QString &why) const {
        QStringList found;
        HKEY software = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &software) != ERROR_SUCCESS)
            return found;
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = 256;
            if (RegEnumKeyExW(software, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            const QString n = QString::fromWCharArray(name, int(length));
            if (n.startsWith(leaf + QLatin1Char('.') + why + QLatin1Char('-')))
                found << QStringLiteral("Software\\") + n;
        }
        RegCloseKey(software);
        return found;
    }
    void removeAll() {
        for (const QString &why : {QStringLiteral("bad-value"), QStringLiteral("unreadable")})
            for (const QString &copy : keptCopies(why))
                RegDeleteTreeW(HKEY_CURRENT_USER, copy.toStdWString().c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, key().toStdWString().c_str());
    }

    QString leaf;
};

} // namespace
#else
namespace {
class RegistryHostileSettingsTest : public HostileSettingsTest {};
} // namespace
#endif

// A DWORD output size: the start goes on without a box, the close keeps the
// key as it was and writes text over the value, and the next run keeps
// nothing more.
TEST_F(RegistryHostileSettingsTest, AnOutputSizeOfAnotherTypeIsKeptAsideThenReplaced) {
#ifndef Q_OS_WIN
    GTEST_SKIP() << "the settings live in the registry on Windows only";
#else
    const DWORD diameter = 18;
    seed(QStringLiteral("Output"), QStringLiteral("Diameter"), REG_DWORD,
         QByteArray(reinterpret_cast<const char *>(&diameter), sizeof diameter));
    seed(QStringLiteral("Name"), QStringLiteral("Up"), REG_SZ, text(QStringLiteral("上")));
    startOnRegistry();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(upperTextEdit()->text(), QStringLiteral("上"));
    EXPECT_EQ(outputSize().diameterMm, 18);
    ASSERT_TRUE(closeWindow());

    const QStringList kept = keptCopies(QStringLiteral("bad-value"));
    ASSERT_EQ(kept.size(), 1);
    const auto keptDiameter = value(kept[0], QStringLiteral("Output"), QStringLiteral("Diameter"));
    ASSERT_TRUE(keptDiameter);
    EXPECT_EQ(keptDiameter->first, DWORD(REG_DWORD)) << "kept as it was";
    EXPECT_EQ(value(key(), QStringLiteral("Output"), QStringLiteral("Diameter")), std::pair(DWORD(REG_SZ), QString()));

    startOnRegistry();
    EXPECT_TRUE(boxes.boxes.empty());
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(keptCopies(QStringLiteral("bad-value")).size(), 1);
    EXPECT_EQ(value(key(), QStringLiteral("Name"), QStringLiteral("Up")), std::pair(DWORD(REG_SZ), QStringLiteral("上")));
#endif
}

// A 100,000-character upper text is no setting of ours: the window starts
// with the defaults, the close moves the key aside whole and writes it anew.
TEST_F(RegistryHostileSettingsTest, AValueLongerThanAnyTextFieldIsKeptAsideWithItsKey) {
#ifndef Q_OS_WIN
    GTEST_SKIP() << "the settings live in the registry on Windows only";
#else
    seed(QStringLiteral("Name"), QStringLiteral("Up"), REG_SZ, text(QString(100000, QLatin1Char('x'))));
    seed(QStringLiteral("Name"), QStringLiteral("Down"), REG_SZ, text(QStringLiteral("下")));
    startOnRegistry();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(upperTextEdit()->text(), QStringLiteral("氏"));
    EXPECT_EQ(lowerTextEdit()->text(), QStringLiteral("名"));
    ASSERT_TRUE(closeWindow());

    const QStringList kept = keptCopies(QStringLiteral("unreadable"));
    ASSERT_EQ(kept.size(), 1);
    const auto keptUp = value(kept[0], QStringLiteral("Name"), QStringLiteral("Up"));
    ASSERT_TRUE(keptUp);
    EXPECT_EQ(keptUp->second.size(), 100000);
    EXPECT_EQ(value(key(), QStringLiteral("Name"), QStringLiteral("Up")), std::pair(DWORD(REG_SZ), QStringLiteral("氏")));

    startOnRegistry();
    EXPECT_EQ(upperTextEdit()->text(), QStringLiteral("氏"));
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(keptCopies(QStringLiteral("unreadable")).size(), 1);
#endif
}
