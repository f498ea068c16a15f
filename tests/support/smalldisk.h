#pragma once
// A small tmpfs mounted on a folder, for tests of a full or read-only disk. Mounting needs root.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

// A tmpfs of the given size mounted on a folder for as long as the object lives.
class SmallDisk
{
public:
    SmallDisk(const QString &dirPath, const QByteArray &size)
        : m_path(QFile::encodeName(dirPath))
    {
        m_mounted = QDir().mkpath(dirPath)
            && ::mount("tmpfs", m_path.constData(), "tmpfs", 0, QByteArray("size=" + size).constData()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted && ::umount2(m_path.constData(), 0) != 0)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return m_mounted; }
    // Fails while a file on it is open for writing.
    bool makeReadOnly()
    {
        return m_mounted
            && ::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QByteArray m_path;
    bool m_mounted = false;
};
