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

bool File::failed(const std::string &what)
{
    m_error = what + lastError();
    return false;
}

bool sameName(const std::string &first, const std::string &second)
{
    return nameKey(first) == nameKey(second);
}

bool sameFile(const std::string &first, const std::string &second)
{
    const std::string identity = fileIdentity(first);
    return !identity.empty() && identity == fileIdentity(second);
}

LogFile::LogFile()
    : std::ostream(nullptr)
    , m_buffer(m_file)
{
    rdbuf(&m_buffer);
}

bool LogFile::open(const std::string &path)
{
    // A link planted at the name would have the log overwrite whatever it leads to.
    const EntryType type = entryType(path);
    if (type == EntryType::Link || type == EntryType::Other)
        removeFile(path);
    // The log of an earlier run that this one may not write, another user's, is made anew.
    m_open = m_file.open(path, "wb") || (removeFile(path) && m_file.open(path, "wb"));
    return m_open;
}

LogFile::Buffer::int_type LogFile::Buffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return m_file.write(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize LogFile::Buffer::xsputn(const char *text, std::streamsize size)
{
    return std::streamsize(m_file.write(text, std::size_t(size)));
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
