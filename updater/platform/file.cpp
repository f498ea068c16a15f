// The part of the file stream and the folder listing that is the same everywhere: the runtime
// library's buffered streams. Opening is the platform's own.
#include "platform.h"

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

} // namespace platform
