/*
 * Checks against real files how contents are replaced, appended, identified and synced, and what
 * is reported when that fails. The write, append and sync calls return an optional failure, so
 * EXPECT_FALSE on one of them means it succeeded; a failure carries the step that went wrong and a
 * reason in words. Tests lay files down with put, make the call in question and compare the bytes
 * with readAll, because what is left on disk matters as much as the result. The full-disk tests
 * need a small mounted file system and skip without one, and the link, pipe and sharing tests run
 * only where the platform has such things.
 */
#include "platform/files.h"
#include "platform/apptitle.h"

#include "fullfilesystem.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#ifndef Q_OS_WIN
#include <sys/sysmacros.h>
#else
#include <windows.h>
#endif

namespace {

QByteArray readAll(const QString &path) {
    QFile f(path);
    // The marker keeps a file that cannot be opened from comparing equal to an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A failed ASSERT here ends only this helper, and the calling test runs on. The bytes are flushed
// when f is destroyed, so the file is complete once put returns.
void put(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

} // namespace

// Old files smaller and larger than Qt's 16 KiB write buffer, new contents
// of both kinds: a full disk must never leave anything but the old bytes.
TEST(FileWriteTest, FullDiskKeepsEveryOldFileAndSaysWhy) {
    SmallFileSystem disk;
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    const QByteArray oldSmall(100, 's'), oldLarge(40 * 1024, 'L');
    put(disk.path("small"), oldSmall);
    put(disk.path("large"), oldLarge);
    // The old files must be in place before this, as nothing more fits afterwards.
    disk.fill();
    for (const auto durability : {platform::Durability::SyncNow, platform::Durability::SyncLater})
    for (const QString name : {"small", "large"}) {
        // 10 bytes and 12 KiB stay below the 16 KiB buffer, 100 KiB goes past it. With two files
        // and two durabilities that makes 12 attempts, all against the same two old files, so
        // damage done by one attempt also shows in the later ones.
        for (const qsizetype size : {qsizetype(10), qsizetype(12 * 1024), qsizetype(100 * 1024)}) {
            const auto failure = platform::writeFileSafely(disk.path(name), QByteArray(size, 'n'), durability);
            ASSERT_TRUE(failure.has_value()) << name.toStdString() << " " << size;
            EXPECT_EQ(failure->step, platform::WriteFailure::Step::Write);
            // The system's code, taken where the write failed: Qt's own words are "Unknown error" after a flush.
            EXPECT_EQ(failure->reason, QStringLiteral("ディスクに空きがありません"));
            EXPECT_EQ(readAll(disk.path(name)), name == "small" ? oldSmall : oldLarge) << size;
        }
    }
    // Hidden entries are listed too, because a temporary file may have a name starting with a dot.
    EXPECT_EQ(QDir(disk.path(".")).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no temporary file left";
}

// A batch's files: each replaced atomically now, synced once at the end;
// a replaced file keeps its permissions, a new one gets the usual ones.
TEST(FileWriteTest, FilesSyncedLaterAreReplacedTheSameWay) {
    QTemporaryDir dir;
    const QString kept = dir.filePath("kept.png"), fresh = dir.filePath("fresh.png");
    put(kept, "old");
    ASSERT_TRUE(QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    // Taken before the write: a file put in the old one's place has another identity, while one
    // written into would keep the same.
    const auto before = platform::fileIdentity(kept);
    EXPECT_FALSE(platform::writeFileSafely(kept, "new bytes", platform::Durability::SyncLater));
    EXPECT_FALSE(platform::writeFileSafely(fresh, "fresh bytes", platform::Durability::SyncLater));
    EXPECT_EQ(readAll(kept), QByteArray("new bytes"));
    EXPECT_NE(platform::fileIdentity(kept), before) << "replaced, not written into";
#ifndef Q_OS_WIN // Windows files have a read-only flag, no permission bits
    // On Unix, Qt also reports what the current user may do, so the three flags set above (mode
    // 0640) read back as five: the owner's read and write appear a second time as the user's.
    EXPECT_EQ(QFile::permissions(kept), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser);
#endif
    // Temporary files are commonly created for their owner alone; a new file must not end up with
    // such narrow permissions.
    EXPECT_EQ(QFile::permissions(fresh), platform::newFilePermissions());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";
    EXPECT_FALSE(platform::syncFileSystem(dir.path()));
    // A folder that does not exist must come back as a failure, not pass as synced.
    EXPECT_TRUE(platform::syncFileSystem(dir.filePath("no-such-folder")).has_value());
}

TEST(FileWriteTest, SpecialFilesAreWrittenIntoNotReplaced) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "FIFOs and devices as POSIX has them";
#else
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reader must be there before the writer opens a FIFO.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets the read end open with no writer there yet. Without it this single thread
    // would wait in open forever and never reach the write.
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(platform::writeFileSafely(fifo, "through the pipe"));
    // Zero-filled and longer than the 16 bytes of "through the pipe", so what is read ends in a
    // NUL, as EXPECT_STREQ needs.
    char got[64] = {};
    EXPECT_EQ(::read(fd, got, sizeof got), 16);
    EXPECT_STREQ(got, "through the pipe");
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "still a FIFO";

    // With enough rights, a replace by rename would succeed here too and leave a regular file
    // where the device was, so the type is checked as well as the result.
    EXPECT_FALSE(platform::writeFileSafely(QStringLiteral("/dev/null"), "nothing"));
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null is still the device";
#endif
}

TEST(FileWriteTest, LinksAreFollowedAndTheirTargetReplaced) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "symbolic links as POSIX has them";
#else
    QTemporaryDir dir;
    put(dir.filePath("real"), "old");
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("link")));
    EXPECT_FALSE(platform::writeFileSafely(dir.filePath("link"), "new"));
    // Both checks are needed: had the link itself been replaced, "real" would still hold "old" and
    // "link" would be a plain file with the new bytes.
    EXPECT_EQ(readAll(dir.filePath("real")), QByteArray("new"));
    EXPECT_TRUE(QFileInfo(dir.filePath("link")).isSymLink());
#endif
}

TEST(FileWriteTest, NamesThatAreNoResourcePathsAndNamesTooLong) {
    QTemporaryDir dir;
#ifndef Q_OS_WIN // a colon cannot start a Windows file name
    // Qt takes a path that starts with ":" for one of its resources. Only a relative name can
    // start that way, hence the change of folder. The current folder belongs to the whole process,
    // so it is put back before anything else runs.
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    EXPECT_FALSE(platform::writeFileSafely(QStringLiteral(":x.bmp"), "colon"));
    QDir::setCurrent(before);
    EXPECT_EQ(readAll(dir.path() + "/:x.bmp"), QByteArray("colon"));
#endif
    EXPECT_EQ(platform::pathInFolder(dir.path(), ":x.bmp"), dir.path() + "/:x.bmp");

    // 300 letters and ".bmp" make 304 characters, over the 255 that common file systems allow for
    // one name. It has to fail at Create, before any byte is written.
    const auto failure = platform::writeFileSafely(dir.filePath(QString(300, 'a') + ".bmp"), "x");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, platform::WriteFailure::Step::Create);
    EXPECT_EQ(failure->reason, platform::systemReason(platform::FileProblem::NameTooLong));
}

TEST(FileWriteTest, IdentityFollowsLinksAndTellsFilesApart) {
    QTemporaryDir dir;
    put(dir.filePath("a"), "a");
    put(dir.filePath("b"), "b");
#ifndef Q_OS_WIN
    ASSERT_TRUE(QFile::link(dir.filePath("a"), dir.filePath("to-a")));
    EXPECT_EQ(platform::fileIdentity(dir.filePath("a")), platform::fileIdentity(dir.filePath("to-a")));
#endif
    // The same file under another spelling of its path: identity belongs to the file, not to the
    // text of the path.
    EXPECT_EQ(platform::fileIdentity(dir.filePath("a")), platform::fileIdentity(dir.path() + "/./a"));
    // If identities were never found, the equalities above would hold all the same; this
    // comparison would not.
    EXPECT_NE(platform::fileIdentity(dir.filePath("a")), platform::fileIdentity(dir.filePath("b")));
    EXPECT_FALSE(platform::fileIdentity(dir.filePath("missing")));
}

// Appending (a stamped PDF written over its original): on a full disk the
// file is cut back to its old bytes; a file that changed since it was read,
// in its size or only in its bytes, is not touched at all.
TEST(FileWriteTest, AppendingNeverLeavesAPartTail) {
    SmallFileSystem disk;
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    const QByteArray old(20 * 1024, 'o');
    // Stands for the hash a caller took when it read the file; appendToFile gets it with the size
    // to tell whether the file is still the same.
    auto sha = [](const QByteArray &bytes) {
        platform::ContentHash hash;
        hash.add(bytes);
        return hash.result();
    };
    put(disk.path("doc.pdf"), old);
    EXPECT_FALSE(platform::appendToFile(disk.path("doc.pdf"), old.size(), sha(old), std::nullopt, "tail").has_value());
    EXPECT_EQ(readAll(disk.path("doc.pdf")), old + "tail");

    // Stale size and hash: the file has grown from 20480 to 20484 bytes with the first tail, so
    // the append must stop at Changed.
    const auto changed = platform::appendToFile(disk.path("doc.pdf"), old.size(), sha(old), std::nullopt, "more");
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->step, platform::WriteFailure::Step::Changed);
    EXPECT_EQ(changed->reason, QStringLiteral("ファイルは読み込んだ後に変更されています"));
    EXPECT_EQ(readAll(disk.path("doc.pdf")), old + "tail");
    // Here the size is right, 20484, but the hash is of "tall" where the file has "tail". Only a
    // comparison of the contents finds that one byte.
    const auto sameSize = platform::appendToFile(disk.path("doc.pdf"), old.size() + 4, sha(old + "tall"), std::nullopt, "more");
    ASSERT_TRUE(sameSize.has_value());
    EXPECT_EQ(sameSize->step, platform::WriteFailure::Step::Changed);
    EXPECT_EQ(readAll(disk.path("doc.pdf")), old + "tail");

    disk.fill();
    // Size and hash both match this time, so the append gets as far as writing. Even on a full
    // disk the file's last block may take a few bytes before the write fails, and those have to be
    // cut off again.
    const auto full = platform::appendToFile(disk.path("doc.pdf"), old.size() + 4, sha(old + "tail"), std::nullopt, QByteArray(200 * 1024, 't'));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->step, platform::WriteFailure::Step::Write);
    EXPECT_EQ(full->reason, QStringLiteral("ディスクに空きがありません"));
    EXPECT_EQ(readAll(disk.path("doc.pdf")), old + "tail");
}

// A file another program holds open, or a read-only one: Windows' words
// say what happened, the second line what to do, and the error box still
// ends the whole with its ".".
TEST(FileWriteTest, FilesHeldOpenOrReadOnlySayWhatToDo) {
#ifndef Q_OS_WIN
    GTEST_SKIP() << "files held open and read-only flags as Windows has them";
#else
    const QString closeFirst = QStringLiteral("ほかのプログラムで開いているときは");
    const QString saveElsewhere = QStringLiteral("読み取り専用のときは別の名前か別のフォルダに保存してください");
    struct Case {
        const char *what;
        bool heldOpen, readOnly, reading;
        QString advice;
    };
    // The advice is only a part of the expected second line. A file held open is tried both ways,
    // since reading and saving reach their reason by different calls.
    const Case cases[] = {
        {"a PDF open in a viewer, saved over", true, false, false, closeFirst},
        {"a PDF open in a viewer, read", true, false, true, closeFirst},
        {"a read-only file, saved over", false, true, false, saveElsewhere},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("申請書.pdf"));
        put(path, "old");
        const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        HANDLE other = INVALID_HANDLE_VALUE;
        // Share mode 0 refuses every other open, for reading too, until this handle is closed.
        if (c.heldOpen)
            other = CreateFileW(native.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // Set only after put, which could not have written to a read-only file.
        if (c.readOnly)
            SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY);
        QString reason;
        if (c.reading) {
            QFile file(path);
            // Cleared just before the open, so that the reason comes from this failure and not
            // from a code an earlier call left behind.
            platform::clearSystemError();
            EXPECT_FALSE(file.open(QIODevice::ReadOnly));
            reason = platform::fileFailure(file);
        } else {
            const auto failure = platform::writeFileSafely(path, "new");
            ASSERT_TRUE(failure);
            reason = failure->reason;
        }
        // The handle and the flag go before the file is read back: while the handle is open
        // readAll gives "<unreadable>", and a read-only file could not be removed with its folder.
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);
        SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(readAll(path), QByteArray("old"));
        const QStringList lines = reason.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << reason.toStdString();
        EXPECT_FALSE(lines[0].isEmpty()) << "the system's own words first";
        EXPECT_TRUE(lines[1].contains(c.advice)) << reason.toStdString();
        // The reason must end in "ください" without a period of its own, so that withFinalPeriod adds
        // the single "." after it.
        EXPECT_TRUE(platform::withFinalPeriod(QStringLiteral("PDF 申請書.pdf を開けません\n") + reason).endsWith(QStringLiteral("ください.")));
    }
#endif
}
