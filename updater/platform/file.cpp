// The part of the platform layer that is the same everywhere: the runtime library's buffered
// streams behind the file stream (opening is the platform's own), and how a started program's
// output is read against its time-out.
#include "platform.h"

#include <algorithm>
#include <chrono>

namespace platform {

DirListing::~DirListing()
{
    close();
}

File::~File()
{
    close();
}

std::size_t File::read(void *buffer, std::size_t size)
{
    return m_file ? std::fread(buffer, 1, size, m_file) : 0;
}

std::size_t File::write(const void *buffer, std::size_t size)
{
    return m_file ? std::fwrite(buffer, 1, size, m_file) : 0;
}

bool File::hasReadError() const
{
    return m_file && std::ferror(m_file);
}

bool File::flush()
{
    return m_file && std::fflush(m_file) == 0;
}

bool File::close()
{
    if (!m_file)
        return true;
    const bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    return ok;
}

namespace detail {

bool readOutputUntilEnd(const std::function<bool()> &drain,
    const std::function<bool(unsigned slice, bool endOfOutput)> &waitForEnd, unsigned timeoutMs,
    unsigned sliceMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool endOfOutput = false;
    for (;;) {
        if (!endOfOutput)
            endOfOutput = drain();
        const long long left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const unsigned slice = left <= 0 ? 0u : static_cast<unsigned>(std::min<long long>(left, sliceMs));
        if (waitForEnd(slice, endOfOutput)) {
            if (!endOfOutput)
                drain();
            return true;
        }
        if (slice == 0)
            return false;
    }
}

} // namespace detail

} // namespace platform
