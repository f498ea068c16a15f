#pragma once
// A FIFO where a picture is expected, and a watch on it. Opening a FIFO for reading blocks until a
// writer comes: the watch comes as that writer whenever a reader waits, which lets the reader go
// with an empty read instead of hanging the test, and remembers that it had to.

#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

class FifoWatch
{
public:
    explicit FifoWatch(const QString &path)
        : fifo(QFile::encodeName(path))
    {
        created = ::mkfifo(fifo.constData(), 0644) == 0;
        if (created)
            watcher = std::thread([this] { watch(); });
    }
    ~FifoWatch()
    {
        stop = true;
        if (watcher.joinable())
            watcher.join();
    }
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    bool isCreated() const { return created; }
    // Something opened the FIFO for reading and would have waited for ever.
    bool readerBlocked() const { return blocked; }

private:
    void watch()
    {
        while (!stop) {
            // Without a reader this fails at once (ENXIO); with one it releases it.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                blocked = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    QByteArray fifo;
    bool created = false;
    std::atomic<bool> stop { false };
    std::atomic<bool> blocked { false };
    std::thread watcher;
};

} // namespace testsupport
