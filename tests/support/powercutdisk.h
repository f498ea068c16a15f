#pragma once
// A file system in an image file on a loop device, mounted on a folder. An ext4 one's power can be
// cut: after cut() nothing that was not on the disk reaches it, as after a real power cut, and
// remount() shows what a restart would find. One without a journal ("ext4-nojournal") is cut by a
// copy of its image: snapshot() keeps what the disk holds at that moment, and restartFrom() checks
// that copy as a restart would and mounts it in place of the disk. Needs root and a loop device.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#ifndef FS_IOC_SHUTDOWN
#define FS_IOC_SHUTDOWN _IOR('X', 125, unsigned int)
#endif

class PowerCutDisk
{
public:
    // An ext4 journal is written every second, so that renames reach it as they would in a few
    // seconds on a machine left alone; file content waits for the kernel's write-out as always.
    PowerCutDisk(const QString &imagePath, const QString &dirPath, const QByteArray &size,
        const QByteArray &type = "ext4")
        : m_image(imagePath)
        , m_path(QFile::encodeName(dirPath))
        , m_type(type == "ext4-nojournal" ? QByteArray("ext4") : type)
        , m_journal(type == "ext4")
    {
        if (::geteuid() != 0) {
            m_failure = QStringLiteral("mounting a file system needs root");
            return;
        }
        if (!QFile::exists(QStringLiteral("/dev/loop-control"))) {
            m_failure = QStringLiteral("this machine has no loop devices");
            return;
        }
        QFile image(imagePath);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(parseSize(size))) {
            m_failure = QStringLiteral("cannot make the image file");
            return;
        }
        image.close();
        const QString mkfs = "mkfs." + QString::fromLatin1(m_type);
        QStringList options { imagePath };
        if (type == "ext4")
            options = QStringList { "-q", "-F", imagePath };
        // Each inode has a block of the inode table to itself, so that flushing one file or folder
        // writes no other's inode along with it; the tables are written now, not by the kernel in
        // the background while a test runs.
        if (type == "ext4-nojournal")
            options = QStringList { "-q", "-F", "-O", "^has_journal", "-b", "1024", "-I", "1024", "-E",
                "lazy_itable_init=0", imagePath };
        if (!run(mkfs, options)) {
            m_failure = mkfs + " failed: " + m_output;
            return;
        }
        if (!attach(imagePath))
            return;
        if (!QDir().mkpath(dirPath) || !mount()) {
            m_failure = QStringLiteral("the image could not be mounted: ")
                + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
    }
    ~PowerCutDisk()
    {
        unmount();
        if (!m_device.isEmpty())
            run("losetup", { "--detach", QString::fromUtf8(m_device) });
        QFile::remove(m_image);
    }
    PowerCutDisk(const PowerCutDisk &) = delete;
    PowerCutDisk &operator=(const PowerCutDisk &) = delete;

    bool mounted() const { return m_mounted; }
    // Why the disk is not there.
    QString failure() const { return m_failure; }

    // What is written from here on never reaches the disk; the journal is not flushed either.
    bool cut()
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        unsigned int flags = 2; // FS_SHUTDOWN_FLAGS_NOLOGFLUSH
        const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_SHUTDOWN, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    }
    // The disk as a restart finds it. Every process that held a file on it must have ended.
    bool remount() { return unmount() && mount(); }

    // What was written to this file system goes to the disk; other file systems are left alone.
    bool flush()
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        const bool done = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    }
    // A copy of the image as it stands: what the disk holds, without what is still on its way.
    bool snapshot(const QString &copyPath)
    {
        QFile::remove(copyPath);
        return QFile::copy(m_image, copyPath);
    }
    // The power came back with the disk as the copy holds it: the disk goes, and the copy, checked
    // and mended as a restart would, is mounted in its place. Every process that held a file on
    // the disk must have ended; failure() says what went wrong.
    bool restartFrom(const QString &copyPath)
    {
        if (!unmount() || !run("losetup", { "--detach", QString::fromUtf8(m_device) })) {
            m_failure = QStringLiteral("the disk could not be taken away: ") + m_output;
            return false;
        }
        m_device.clear();
        QFile::remove(m_image);
        m_image = copyPath;
        // 1: errors were mended, 2: they were, and a restart is asked for.
        if (!run("e2fsck", { "-f", "-y", copyPath }, 2)) {
            m_failure = "e2fsck could not mend the copy: " + m_output;
            return false;
        }
        if (!attach(copyPath))
            return false;
        if (!mount()) {
            m_failure = QStringLiteral("the copy could not be mounted: ")
                + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }

private:
    static qint64 parseSize(const QByteArray &size)
    {
        const qint64 unit = size.endsWith('m') ? 1024 * 1024 : size.endsWith('k') ? 1024 : 1;
        return size.left(size.size() - (unit > 1 ? 1 : 0)).toLongLong() * unit;
    }
    bool run(const QString &program, const QStringList &arguments, int worstExitCode = 0)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() <= worstExitCode;
        m_output = QString::fromUtf8(process.readAll());
        return ok;
    }
    bool attach(const QString &imagePath)
    {
        if (!run("losetup", { "--find", "--show", imagePath })) {
            m_failure = QStringLiteral("no loop device could be attached: ") + m_output;
            return false;
        }
        m_device = m_output.trimmed().toUtf8();
        return true;
    }
    bool mount()
    {
        m_mounted = ::mount(m_device.constData(), m_path.constData(), m_type.constData(), 0,
                        m_journal ? "commit=1" : nullptr)
            == 0;
        return m_mounted;
    }
    bool unmount()
    {
        // A process that has just been killed may still hold a file for a moment.
        for (int attempt = 0; m_mounted && attempt < 100; ++attempt) {
            if (::umount2(m_path.constData(), 0) == 0)
                m_mounted = false;
            else
                QThread::msleep(50);
        }
        return !m_mounted;
    }

    QString m_image;
    QByteArray m_path;
    QByteArray m_type;
    QByteArray m_device;
    QString m_failure;
    QString m_output;
    bool m_journal = false;
    bool m_mounted = false;
};
