#pragma once
// A file system in an image file on a loop device, mounted on a folder. An ext4 one's power can be
// cut: after cut() nothing that was not on the disk reaches it, as after a real power cut, and
// remount() shows what a restart would find. Needs root and a loop device.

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
    // The journal is written every second, so that renames reach it as they would in a few
    // seconds on a machine left alone; file content waits for the kernel's write-out as always.
    PowerCutDisk(const QString &imagePath, const QString &dirPath, const QByteArray &size,
        const QByteArray &type = "ext4")
        : m_image(imagePath)
        , m_path(QFile::encodeName(dirPath))
        , m_type(type)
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
        const QString mkfs = "mkfs." + QString::fromLatin1(type);
        if (!run(mkfs, type == "ext4" ? QStringList { "-q", "-F", imagePath } : QStringList { imagePath })) {
            m_failure = mkfs + " failed: " + m_output;
            return;
        }
        if (!run("losetup", { "--find", "--show", imagePath })) {
            m_failure = QStringLiteral("no loop device could be attached: ") + m_output;
            return;
        }
        m_device = m_output.trimmed().toUtf8();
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

private:
    static qint64 parseSize(const QByteArray &size)
    {
        const qint64 unit = size.endsWith('m') ? 1024 * 1024 : size.endsWith('k') ? 1024 : 1;
        return size.left(size.size() - (unit > 1 ? 1 : 0)).toLongLong() * unit;
    }
    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        m_output = QString::fromUtf8(process.readAll());
        return ok;
    }
    bool mount()
    {
        m_mounted = ::mount(m_device.constData(), m_path.constData(), m_type.constData(), 0,
                        m_type == "ext4" ? "commit=1" : nullptr)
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
    bool m_mounted = false;
};
