#include "platform/scratchfolder.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>

#ifndef Q_OS_WIN
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using std::chrono::seconds;

// A scratch folder as a run leaves it: its lock and a copy on the way.
QString makeLeftFolder(const QTemporaryDir &dir, const QString &name) {
    const QString folder = dir.filePath(name);
    QDir().mkpath(folder);
    for (const char *file : {"lock", "route.pdf"}) {
        QFile f(QDir(folder).filePath(QLatin1String(file)));
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.7\n");
    }
    return folder;
}

#ifndef Q_OS_WIN
// The folder's time set back, as one a run left an hour ago.
void ageFolder(const QString &folder) {
    timeval old[2] = {};
    gettimeofday(&old[0], nullptr);
    old[0].tv_sec -= 3600;
    old[1] = old[0];
    ASSERT_EQ(utimes(QFile::encodeName(folder).constData(), old), 0);
}

// A run killed with SIGKILL while it held its scratch folder's lock.
void killHolder(const QString &lock) {
    const QByteArray name = QFile::encodeName(lock);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}
#endif

} // namespace

// Only folders named as ours whose lock nobody holds go, with what they hold.
TEST(ScratchFolder, OnlyFoldersLeftByEndedRunsAreRemoved) {
    QTemporaryDir dir;
    const QString left = makeLeftFolder(dir, QStringLiteral(".sealday-Ab12Cd"));
    const QString noLock = dir.filePath(QStringLiteral(".sealday-NoLock"));
    QDir().mkpath(noLock);
    const QString notOurs[] = {makeLeftFolder(dir, QStringLiteral(".sealday-toolongname")),
                               makeLeftFolder(dir, QStringLiteral("sealday-Ab12Cd")),
                               makeLeftFolder(dir, QStringLiteral(".sealday-Ab1"))};
    QFile(dir.filePath(QStringLiteral(".sealday-File12"))).open(QIODevice::WriteOnly);

    const platform::ScratchFolder inUse(dir.path());
    ASSERT_TRUE(inUse.isValid());
    EXPECT_TRUE(QFileInfo(inUse.path()).fileName().startsWith(QStringLiteral(".sealday-")));
    QFile copy(inUse.filePath(QStringLiteral("route.pdf")));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();

    EXPECT_EQ(platform::removeStaleScratchFolders(dir.path(), seconds(0)), 2);
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_FALSE(QFileInfo::exists(noLock));
    EXPECT_TRUE(QFileInfo::exists(inUse.filePath(QStringLiteral("route.pdf")))) << "a run at work keeps its folder";
    for (const QString &folder : notOurs)
        EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("route.pdf")))) << folder.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral(".sealday-File12"))));

    // A young folder may be one a run is making: its lock comes next.
    const QString young = makeLeftFolder(dir, QStringLiteral(".sealday-Young1"));
    EXPECT_EQ(platform::removeStaleScratchFolders(dir.path()), 0);
    EXPECT_TRUE(QFileInfo::exists(young));
}

// kill -9 during a route: the next run's scratch folder in that place
// removes the one left, whose holder died; a link named as ours is removed
// as a link, never followed.
TEST(ScratchFolder, TheNextRunRemovesTheFolderOfAKilledOne) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "kill -9, fork and flock as POSIX has them";
#else
    QTemporaryDir dir, elsewhere;
    const QString left = makeLeftFolder(dir, QStringLiteral(".sealday-Kill9x"));
    killHolder(QDir(left).filePath(QStringLiteral("lock")));
    ageFolder(left);
    const QString target = makeLeftFolder(elsewhere, QStringLiteral("kept"));
    ASSERT_TRUE(QFile::link(target, dir.filePath(QStringLiteral(".sealday-Link12"))));

    const platform::ScratchFolder next(dir.path());
    ASSERT_TRUE(next.isValid());
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(QFileInfo::exists(QDir(target).filePath(QStringLiteral("route.pdf"))));
    EXPECT_TRUE(QFileInfo::exists(next.path()));

    // A holder alive in another process keeps its folder however old it is.
    const QString held = makeLeftFolder(dir, QStringLiteral(".sealday-Held12"));
    const QByteArray lockName = QFile::encodeName(QDir(held).filePath(QStringLiteral("lock")));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(lockName.constData(), O_RDWR);
        char c = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    ageFolder(held);
    EXPECT_EQ(platform::removeStaleScratchFolders(dir.path()), 0);
    EXPECT_TRUE(QFileInfo::exists(held));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(platform::removeStaleScratchFolders(dir.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(held));
#endif
}
