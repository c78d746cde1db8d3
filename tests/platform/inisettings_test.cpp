/*
 * Checks the settings store that keeps registry-like keys and values in an INI file: how values
 * are read, how a rewrite treats the rest of the file, and what happens when the file is broken or
 * cannot be written. A test mostly seeds the file, opens a store on it, and then looks at the
 * store's answers or at the raw bytes. Reading falls back to the caller's default where nothing
 * usable is found, while a value of the wrong type or a failed write raises PlatformError.
 */
#include "platform/error.h"
#include "platform/inisettings.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#ifndef Q_OS_WIN
#include <sys/wait.h>
#endif

using namespace platform;

namespace {

// Each test gets a temporary folder of its own. The SEALDAY folder inside it does not exist until
// seed() or the store's open() makes it, which the first test relies on.
class IniSettingsTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("SEALDAY/SEALDAY.ini")); }
    // The folder comes first because QFile creates files but no folders. The tests call this
    // before the store is opened.
    void seed(const QByteArray &content) {
        QDir().mkpath(dir.filePath(QStringLiteral("SEALDAY")));
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // A missing file and an empty one both give empty bytes here; use QFile::exists to tell them
    // apart.
    QByteArray fileContent() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // An empty result means that the read went through without an error.
    QString typeErrorOf(IniSettingsStore &store, const QString &name) {
        try {
            store.readString(QStringLiteral("Name"), name, QString());
        } catch (const PlatformError &e) {
            return e.message();
        }
        return QString();
    }
    // The first line is the fixed sentence; the lines after it carry the path and the system's
    // reason, which vary.
    static QString firstLine(const QString &message) { return message.section(QLatin1Char('\n'), 0, 0); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(IniSettingsTest, MissingFileSectionOrValueGivesDefault) {
    IniSettingsStore store(path());
    store.open();
    EXPECT_EQ(store.readInteger("Locate", "Top", 10), 10);
    EXPECT_EQ(store.readString("Name", "Up", "氏"), QStringLiteral("氏"));
    EXPECT_TRUE(QDir(dir.filePath("SEALDAY")).exists()) << "opening creates the key";
    EXPECT_FALSE(QFile::exists(path())) << "nothing is written before a write";
}

TEST_F(IniSettingsTest, ReadingRules) {
    // The doubled backslash puts the characters \x00 into the file, not a NUL byte, so it is the
    // store's own unescaping that makes the NUL. Section and value names are in lower case here
    // and capitalised in the reads below.
    seed("[Check]\nCheck1=abc\n[locate]\ntop = 25\nLeft=-4\nBig=2147483648\nMin=-2147483648\n"
         "[Name]\nMiddle=\nUp=\"\"\nDown=  名  \nNul=\"ab\\x00cd\"\n");
    IniSettingsStore store(path());
    store.open();
    EXPECT_EQ(store.readInteger("Check", "Check1", 0), 0);      // not a number
    EXPECT_EQ(store.readInteger("Locate", "Top", 10), 25);      // names ignore case
    EXPECT_EQ(store.readInteger("Locate", "Left", 10), -4);
    // 2147483648 is one more than a 32-bit integer holds, so the default 7 comes back; Min below
    // is exactly the lowest value and is accepted.
    EXPECT_EQ(store.readInteger("Locate", "Big", 7), 7);        // out of range
    EXPECT_EQ(store.readInteger("Locate", "Min", 7), -2147483648);
    EXPECT_EQ(store.readString("Name", "Middle", "0"), QString()); // present and empty
    EXPECT_EQ(store.readString("Name", "Up", "氏"), QString());
    // Blanks around an unquoted value are dropped.
    EXPECT_EQ(store.readString("Name", "Down", "x"), QStringLiteral("名"));
    EXPECT_EQ(store.readString("Name", "Nul", "x"), QStringLiteral("ab")); // up to the first NUL
}

TEST_F(IniSettingsTest, ValuesThatAreNotPlainTextRaiseTheTypeError) {
    // The @Variant( and @ByteArray( forms are how QSettings writes values that are not strings.
    seed("[Name]\nList=a, b\nTyped=@Variant(\\0\\0\\0\\x7f)\nBytes=@ByteArray(x)\nText=\"a, b\"\n");
    IniSettingsStore store(path());
    store.open();
    // A comma is only a character: the registry has no list in a plain string.
    EXPECT_EQ(store.readString("Name", "List", ""), QStringLiteral("a, b"));
    EXPECT_EQ(typeErrorOf(store, "Typed"), QStringLiteral("'Typed' のデータ型が不正です"));
    EXPECT_EQ(typeErrorOf(store, "Bytes"), QStringLiteral("'Bytes' のデータ型が不正です"));
    // Unlike Check1=abc above, which quietly gives the default, a value of the wrong type raises
    // even when an integer is asked for.
    EXPECT_THROW(store.readInteger("Name", "Typed", 0), PlatformError);
    EXPECT_EQ(store.readString("Name", "Text", ""), QStringLiteral("a, b"));
}

TEST_F(IniSettingsTest, EveryTextReadsBackUnchanged) {
    // Each text holds something an INI file could take for its own: separators, quotes, comment
    // signs, a section header, a final backslash that could swallow the closing quote, outer
    // blanks, a line break. "@Variant(x)" as text must stay apart from the typed value of the test
    // before.
    const QStringList texts = {
        QStringLiteral("a,b"),     QStringLiteral("\"quoted\""), QStringLiteral("k=v"),
        QStringLiteral("; not a comment"), QStringLiteral("# nor this"), QStringLiteral("C:\\dir\\"),
        QStringLiteral("  blanks  "), QStringLiteral("氏名 ﾃｽﾄ　"), QStringLiteral("@Variant(x)"),
        QStringLiteral("[Name]"),  QStringLiteral("tab\tand\nnewline"), QString(),
        QStringLiteral("=\\\"\\"),
    };
    {
        IniSettingsStore store(path());
        store.open();
        for (int i = 0; i < texts.size(); ++i)
            store.writeString("Name", QStringLiteral("v%1").arg(i), texts[i]);
        // Written as a subtraction because 2147483648 does not fit an int before the minus is
        // applied.
        store.writeInteger("Locate", "Top", -2147483647 - 1);
        store.close();
    }
    // The first store is closed and gone, so this one can know the values only from the file.
    IniSettingsStore store(path());
    store.open();
    ASSERT_FALSE(store.fileWasUnreadable()) << fileContent().toStdString();
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ(store.readString("Name", QStringLiteral("v%1").arg(i), "default"), texts[i]);
    EXPECT_EQ(store.readInteger("Locate", "Top", 0), -2147483647 - 1);
}

TEST_F(IniSettingsTest, RewritingKeepsOtherLinesAndReplacesValues) {
    seed("; SEALDAY settings\n[Name]\nUp=旧\nExtra=kept\n\n[Other]\nX=1\n");
    IniSettingsStore store(path());
    store.open();
    // Outside an update each write reaches the file at once, which is why it can be compared while
    // the store is still open.
    store.writeString("Name", "Up", "新");
    store.writeString("Name", "Down", "名");
    store.writeString("File", "IniDir", "");
    // Up changes in place, Down goes after the section's last value and before the blank line, and
    // the new section File is added at the end. An empty value is written as "IniDir=", not left
    // out.
    EXPECT_EQ(QString::fromUtf8(fileContent()),
              QStringLiteral("; SEALDAY settings\n[Name]\nUp=新\nExtra=kept\nDown=名\n\n[Other]\nX=1\n\n[File]\nIniDir=\n"));
}

TEST_F(IniSettingsTest, UnparsableFileIsKeptBesideTheNewOne) {
    // Broken in three ways: the header and the quote are never closed, and the last two bytes are
    // not valid UTF-8.
    const QByteArray broken = "[Name\nUp=\"never closed\n\xff\xfe";
    seed(broken);
    IniSettingsStore store(path());
    store.open();
    EXPECT_TRUE(store.fileWasUnreadable());
    EXPECT_EQ(store.readString("Name", "Up", "氏"), QStringLiteral("氏")); // defaults meanwhile
    EXPECT_EQ(fileContent(), broken) << "reading never changes the file";
    // The first write is what makes the backup. The new file then starts from nothing and holds
    // only the value written.
    store.writeString("Name", "Up", "新");
    ASSERT_FALSE(store.backupPath().isEmpty());
    QFile backup(store.backupPath());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), broken);
    EXPECT_EQ(fileContent(), QByteArray("[Name]\nUp=新\n"));
}

TEST_F(IniSettingsTest, FailedWriteRaisesTheMessageAndLeavesTheFileWhole) {
    seed("[Name]\nUp=氏\n");
    const QByteArray before = fileContent();
    // A folder nobody may write: the replacement file cannot be made. (Root may
    // write anyway, so put a file where the folder must be for the second case.)
    IniSettingsStore store(path());
    store.open();
    ::chmod(QFile::encodeName(dir.filePath("SEALDAY")).constData(), 0555);
    // Asks for the real effect of the mode: root may write in spite of 0555, and then the block
    // below is skipped.
    const bool enforced = ::access(QFile::encodeName(dir.filePath("SEALDAY")).constData(), W_OK) != 0;
    if (enforced) {
        try {
            store.writeString("Name", "Up", "新");
            ADD_FAILURE() << "the write should fail";
        } catch (const PlatformError &e) {
            // The section Name is already in the file, so the error is about the value. Locate
            // below is not there yet, so its error is about creating the key.
            EXPECT_EQ(firstLine(e.message()), QStringLiteral("'Up' の設定に失敗しました"));
            EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(path()) + QStringLiteral(": "))) << e.message().toStdString();
        }
        try {
            store.writeString("Locate", "Top", "1");
            ADD_FAILURE() << "the write should fail";
        } catch (const PlatformError &e) {
            EXPECT_EQ(firstLine(e.message()), QStringLiteral("キー Locate の作成に失敗しました"));
        }
    }
    ::chmod(QFile::encodeName(dir.filePath("SEALDAY")).constData(), 0755);
    EXPECT_EQ(fileContent(), before);

    // The store's folder is a file: nothing can be written, for any user.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    // The unnamed QFile is closed at the end of the statement and leaves an empty file behind.
    QFile(blocked).open(QIODevice::WriteOnly);
    IniSettingsStore stuck(blocked + QStringLiteral("/SEALDAY.ini"));
    // Opening does not raise here, and reads give defaults; the trouble comes up only at the first
    // write.
    stuck.open();
    EXPECT_EQ(stuck.readString("Name", "Up", "氏"), QStringLiteral("氏"));
    try {
        stuck.writeString("Name", "Up", "新");
        ADD_FAILURE() << "the write should fail";
    } catch (const PlatformError &e) {
        EXPECT_EQ(firstLine(e.message()), QStringLiteral("キー Name の作成に失敗しました"));
        EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(blocked))) << e.message().toStdString(); // the reason names the folder
    }
}

TEST(ParseInteger32, DecimalOnly) {
    const struct {
        const char *text;
        bool ok;
        int value;
    } cases[] = {{"0", true, 0},   {"01", true, 1},  {"-1", true, -1}, {"+7", true, 7},
                 {"", false, 0},   {"abc", false, 0}, {" 1", false, 0}, {"1 ", false, 0},
                 {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-", false, 0},
                 {"0x10", false, 0}, {"99999999999999999999", false, 0}};
    // The value is compared only after a success, so nothing is promised about v when parsing
    // fails. A sign and leading zeros are accepted ("01" gives 1); blanks are not.
    for (const auto &c : cases) {
        int v = -99;
        EXPECT_EQ(parseInteger32(QString::fromLatin1(c.text), v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// The seven values of a close are one replacement: a kill at any moment
// leaves the old file or the new one, never a mix and never a broken file.
TEST_F(IniSettingsTest, KillDuringAnUpdateLeavesOldOrNewWhole) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "a child process killed mid-write needs fork";
#else
    const QStringList names = {"Top", "Left", "IniDir", "Middle", "Up", "Down", "Check1"};
    // Every value carries the tag of its round of writing, so values from two updates would show
    // as different tags. The 200 characters take 600 bytes each time in UTF-8, which makes the
    // file over 4 KiB and gives a kill more time to hit a write.
    auto writeAll = [&](IniSettingsStore &store, const QString &tag) {
        store.beginUpdate();
        for (const QString &n : names)
            store.writeString("Values", n, tag + QStringLiteral(" ") + n + QString(200, QChar(u'字')));
        store.commitUpdate();
    };
    {
        // A whole file must exist before the first child starts, as a child may be killed before
        // its first commit.
        IniSettingsStore store(path());
        store.open();
        writeAll(store, "first");
    }
    // The kill comes at another moment each round, from 1000 to 15999 microseconds: round 1 waits
    // 1997, and round 16 wraps to 1000 + 15952 % 15000 = 1952.
    for (int round = 0; round < 30; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop, so it cannot run on into the rest of the test; only
        // the kill ends it.
        if (child == 0) {
            IniSettingsStore store(path());
            store.open();
            for (int i = 0;; ++i)
                writeAll(store, i % 2 ? "odd" : "even");
        }
        ::usleep(1000 + 997 * round % 15000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        // Opened after waitpid, when the child is surely gone and nothing writes the file any
        // more.
        IniSettingsStore store(path());
        store.open();
        ASSERT_FALSE(store.fileWasUnreadable()) << "round " << round;
        // The first value's tag sets what all seven must carry. "first" or a tag from an earlier
        // round is fine, as the file lives on between rounds.
        const QString tag = store.readString("Values", "Top", "").section(QLatin1Char(' '), 0, 0);
        EXPECT_TRUE(tag == "first" || tag == "odd" || tag == "even") << tag.toStdString();
        for (const QString &n : names)
            EXPECT_EQ(store.readString("Values", n, ""), tag + QStringLiteral(" ") + n + QString(200, QChar(u'字')))
                << "round " << round;
    }
#endif
}
