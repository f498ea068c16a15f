// The part of the platform layer that is the same everywhere: copying through a buffer, and how a
// started program's output is read against its time-out.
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

bool sameFile(const std::string &first, const std::string &second)
{
    const std::string identity = fileIdentity(first);
    return !identity.empty() && identity == fileIdentity(second);
}

namespace detail {

CopyResult copyInBlocks(File &in, File &out)
{
    // 1 MiB: the calls then cost little beside the data. Kept, as files are copied one at a time.
    static std::vector<char> block(std::size_t(1) << 20);
    for (;;) {
        const std::size_t n = in.read(block.data(), block.size());
        if (n == 0)
            return in.hasReadError() ? CopyResult::ReadError : CopyResult::Done;
        if (out.write(block.data(), n) < n)
            return CopyResult::WriteError;
    }
}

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
