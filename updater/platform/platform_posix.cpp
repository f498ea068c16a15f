// POSIX implementation of the operating-system calls of apply_update.
#include "platform.h"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

std::vector<char *> argumentVector(const std::string &program, const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int waitForExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace

void setRussianLocale()
{
    if (std::setlocale(LC_ALL, "Russian"))
        return;
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8"))
        return;
    std::setlocale(LC_ALL, "");
}

void keepRunningWhenConsoleCloses()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void sleepMs(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool isDir(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool createDir(const std::string &path)
{
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool removeFile(const std::string &path)
{
    return ::unlink(path.c_str()) == 0;
}

DirListing::DirListing(const std::string &path)
{
    DIR *dir = ::opendir(path.c_str());
    if (dir) {
        m_handle = dir;
        m_status = Open;
    } else {
        // Only an absent folder means "nothing to copy"; any other failure is a failure.
        m_status = (errno == ENOENT || errno == ENOTDIR) ? Missing : Failed;
    }
}

DirListing::~DirListing()
{
    close();
}

bool DirListing::next(std::string &name)
{
    if (!m_handle)
        return false;
    const dirent *entry = ::readdir(static_cast<DIR *>(m_handle));
    if (!entry)
        return false;
    name = entry->d_name;
    return true;
}

void DirListing::close()
{
    if (m_handle)
        ::closedir(static_cast<DIR *>(m_handle));
    m_handle = nullptr;
}

File::~File()
{
    close();
}

bool File::open(const std::string &path, const char *mode)
{
    close();
    m_file = std::fopen(path.c_str(), mode);
    if (!m_file)
        return false;
    struct stat st;
    if (::fstat(fileno(m_file), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(m_file);
        m_file = nullptr;
        errno = EISDIR;
        return false;
    }
    return true;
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

bool File::close()
{
    if (!m_file)
        return true;
    const bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    return ok;
}

bool runAndReadOutput(
    const std::string &program, const std::vector<std::string> &arguments, std::string &output)
{
    output.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::vector<char *> argv = argumentVector(program, arguments);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        ::dup2(fds[1], STDOUT_FILENO);
        ::closefrom(3);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    waitForExit(pid);
    return true;
}

bool startDetached(const std::string &program, const std::vector<std::string> &arguments)
{
    std::vector<char *> argv = argumentVector(program, arguments);
    // Double fork: the program is adopted by init, so it never stays behind as our zombie,
    // and its own session keeps it apart from our terminal and process group.
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            std::signal(SIGPIPE, SIG_DFL);
            ::closefrom(3);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    const int status = waitForExit(pid);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform
