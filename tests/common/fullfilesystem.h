#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#ifndef Q_OS_WIN
#include <sys/mount.h>
#endif

// A real, small file system that the test fills up: a tmpfs mounted over a
// temporary folder. Only root may mount; elsewhere skipReason() says why and
// the test skips. A size limit on the process does not show what a full disk
// does to buffered writes; this does.
class SmallFileSystem {
public:
    explicit SmallFileSystem(int kibibytes = 512) {
        if (!m_dir.isValid()) {
            m_skipReason = "no temporary folder";
            return;
        }
#ifdef Q_OS_WIN
        (void)kibibytes;
        m_skipReason = "Windows has no small file system a test can make";
#else
        const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k";
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
            m_skipReason = std::string("cannot mount a small tmpfs here (needs root): ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
#endif
    }
    ~SmallFileSystem() {
#ifndef Q_OS_WIN
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
#endif
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return m_mounted; }
    const std::string &skipReason() const { return m_skipReason; }
    QString path(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

    // Takes every free byte; files already there keep theirs.
    void fill() {
        const int fd = ::open(QFile::encodeName(path(QStringLiteral(".filler"))).constData(),
                              O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return;
        const QByteArray block(4096, 'x');
        for (qsizetype size = block.size(); size > 0; size /= 2) {
            while (::write(fd, block.constData(), size_t(size)) == size) {
            }
        }
        ::close(fd);
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    std::string m_skipReason;
};
