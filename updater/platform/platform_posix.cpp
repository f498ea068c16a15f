// POSIX implementation of the operating-system calls of apply_update.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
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

// What a run ignores so that it is never stopped halfway; a program it starts gets them back.
const int ignoredSignals[] = { SIGPIPE, SIGINT, SIGHUP, SIGQUIT, SIGTERM };

void restoreDefaultSignals()
{
    for (const int signal : ignoredSignals)
        std::signal(signal, SIG_DFL);
}

// Gives the open file the owner, group and permissions of the file whose status is like; what
// failed, or nothing.
std::string takeOver(int fd, const struct stat &like, const struct stat &st)
{
    // Only root may give a file away; anyone else keeps it, with the group where that is theirs.
    // The owner first: a change of owner clears the set-user-ID bits.
    bool kept = st.st_uid == like.st_uid && st.st_gid == like.st_gid;
    if (!kept && ::fchown(fd, like.st_uid, like.st_gid) == 0)
        kept = true;
    else if (!kept && errno != EPERM)
        return "can't give it the owner of the file it replaces: " + lastError();
    else if (!kept && ::fchown(fd, uid_t(-1), like.st_gid) != 0 && errno != EPERM)
        return "can't give it the group of the file it replaces: " + lastError();
    // A file that stays ours takes no set-ID bits from another's, and we must read it back.
    const mode_t wanted = kept ? like.st_mode & 07777 : (like.st_mode & 0777) | S_IRUSR;
    const bool givenAway = like.st_uid != ::geteuid() || like.st_gid != ::getegid();
    if ((givenAway || (st.st_mode & 07777) != wanted) && ::fchmod(fd, wanted) != 0)
        return "can't give it the permissions of the file it replaces: " + lastError();
    return std::string();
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

std::vector<std::string> arguments(int argc, char *argv[])
{
    return std::vector<std::string>(argv, argv + argc);
}

void writeConsoleLine(const std::string &text)
{
    // A line that could not be written once does not silence every later one.
    std::cout.clear();
    std::cout << text << std::endl;
}

void writeErrorLine(const std::string &text)
{
    std::cerr.clear();
    std::cerr << text << std::endl;
}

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
    for (const int signal : ignoredSignals)
        std::signal(signal, SIG_IGN);
}

void sleepMs(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string lastError()
{
    return std::strerror(errno);
}

std::string nameKey(const std::string &name)
{
    return name;
}

bool isPlainName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

EntryType entryType(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EntryType::Missing : EntryType::Unreadable;
    if (S_ISDIR(st.st_mode))
        return EntryType::Dir;
    if (S_ISLNK(st.st_mode))
        return EntryType::Link;
    return S_ISREG(st.st_mode) ? EntryType::File : EntryType::Other;
}

bool createDir(const std::string &path)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    const int error = errno;
    struct stat st;
    if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    errno = error;
    return false;
}

void giveToOwnerOf(const std::string &path, const std::string &model)
{
    struct stat like, st;
    if (::geteuid() != 0 || ::stat(model.c_str(), &like) != 0 || ::lstat(path.c_str(), &st) != 0)
        return;
    // A file system without owners (FAT) refuses; its mount options decide who may write.
    if (st.st_uid != like.st_uid || st.st_gid != like.st_gid)
        (void)::lchown(path.c_str(), like.st_uid, like.st_gid);
}

bool removeFile(const std::string &path)
{
    return ::unlink(path.c_str()) == 0;
}

bool replaceFile(const std::string &from, const std::string &to, const std::string &)
{
    // A plain rename: ext4 starts writing the new file out when a rename replaces a file, which a
    // swap of the names would not. A folder in the way is never replaced.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

LinkResult linkFile(const std::string &from, const std::string &to)
{
    // Without AT_SYMLINK_FOLLOW Linux links a symbolic link itself.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0)
        return LinkResult::Linked;
    const int error = errno;
    // FAT refuses a link as if it were forbidden.
    struct statfs disk;
    const bool unsupported = error == EOPNOTSUPP
        || (error == EPERM && ::statfs(to.substr(0, to.rfind('/') + 1).c_str(), &disk) == 0
            && (disk.f_type == 0x4d44 || disk.f_type == 0x2011BAB0));
    errno = error;
    return unsupported ? LinkResult::Unsupported : LinkResult::Failed;
}

unsigned setHeldFileWait(unsigned milliseconds)
{
    // No file here is held against a move or removal; the wait is only kept.
    static unsigned wait = 3000;
    const unsigned previous = wait;
    wait = milliseconds;
    return previous;
}

bool readLink(const std::string &path, std::string &target)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (std::size_t(n) < buffer.size()) {
            target.assign(buffer.data(), std::size_t(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool makeLink(const std::string &target, const std::string &path)
{
    return ::symlink(target.c_str(), path.c_str()) == 0;
}

const bool flushEachFileBeforeMove = false;

bool syncFolder(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

WrittenDisks::~WrittenDisks()
{
    for (const auto &disk : m_disks)
        ::close(disk.second);
}

void WrittenDisks::add(const std::string &folderPath)
{
    struct stat st;
    if (::stat(folderPath.c_str(), &st) != 0) {
        // Nothing was written into a folder that is not there.
        if (errno != ENOENT && m_failure.empty())
            m_failure = folderPath + ": " + lastError();
        return;
    }
    for (const auto &disk : m_disks) {
        if (disk.first == st.st_dev)
            return;
    }
    const int fd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        m_disks.emplace_back(st.st_dev, fd);
        m_folders.push_back(folderPath);
    } else if (m_failure.empty())
        m_failure = folderPath + ": " + lastError();
}

bool WrittenDisks::flush(std::string &failure)
{
    // A file system that could not be noted cannot be flushed.
    if (!m_failure.empty()) {
        failure = m_failure;
        return false;
    }
    // One flush of a whole file system costs about what the flush of one file does, where a flush
    // of each of thousands of files would cost a journal commit each. Since Linux 5.8 it also
    // reports a file whose content could not be written out.
    for (std::size_t i = 0; i < m_disks.size(); ++i) {
        if (::syncfs(m_disks[i].second) != 0) {
            failure = "the file system of " + m_folders[i] + ": " + lastError();
            return false;
        }
    }
    return true;
}

bool flushFiles(const std::string &folder, const std::vector<std::string> &, std::string &failure)
{
    WrittenDisks disk;
    disk.add(folder);
    return disk.flush(failure);
}

std::string fileStamp(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return std::string();
    const long long microseconds
        = static_cast<long long>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    return std::to_string(st.st_size) + "." + std::to_string(microseconds);
}

std::string fileIdentity(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return std::string();
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

LockResult ExclusiveLock::take(const std::string &path)
{
    release();
    auto failedWith = [this](const std::string &reason) {
        m_error = reason;
        return LockResult::Failed;
    };
    struct stat folder;
    if (::stat(path.substr(0, path.rfind('/') + 1).c_str(), &folder) != 0)
        return failedWith(lastError());
    // A file that a run of another user made can still be locked: reading is enough.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Not inherited: a launcher started later must not keep the folder locked.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0)
            return failedWith(lastError());
        struct stat st;
        const bool known = ::fstat(fd, &st) == 0;
        if (!known || !S_ISREG(st.st_mode)) {
            const std::string reason = known ? std::string("not a regular file") : lastError();
            ::close(fd);
            return failedWith(reason);
        }
        // Whoever may update the folder may lock it later, also where a run under a strict umask,
        // or root, made the file: it belongs to the folder's owner and group. What cannot be
        // changed stays; this run holds the lock all the same.
        if (::geteuid() == 0 && (st.st_uid != folder.st_uid || st.st_gid != folder.st_gid))
            (void)::fchown(fd, folder.st_uid, folder.st_gid);
        if ((st.st_uid == ::geteuid() || ::geteuid() == 0) && (st.st_mode & 07777) != 0664)
            (void)::fchmod(fd, 0664);
        int locked;
        while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
        if (locked != 0) {
            const bool busy = errno == EWOULDBLOCK;
            const std::string reason = lastError();
            ::close(fd);
            if (busy)
                return LockResult::Busy;
            return failedWith(reason);
        }
        // The lock belongs to the file: one that was removed or replaced meanwhile locks nothing
        // that the next run would look at.
        struct stat named;
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
            m_handle = fd;
            return LockResult::Taken;
        }
        ::close(fd);
    }
    return failedWith("it is replaced again and again");
}

void ExclusiveLock::release()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
    m_handle = -1;
}

DirListing::DirListing(const std::string &path)
{
    // A link in place of the folder is not followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (fd >= 0 && !dir)
        ::close(fd);
    if (dir) {
        m_handle = dir;
        m_status = Open;
        m_opened = true;
    } else {
        // Only an absent folder means "nothing to copy"; any other failure is a failure.
        m_status = (errno == ENOENT || errno == ENOTDIR) ? Missing : Failed;
        m_error = lastError();
    }
}

bool DirListing::next(std::string &name)
{
    if (!m_handle)
        return false;
    // The end of a listing and a failure to read it both give no entry; only errno tells them
    // apart.
    errno = 0;
    const dirent *entry = ::readdir(static_cast<DIR *>(m_handle));
    if (!entry) {
        if (errno != 0) {
            m_status = Failed;
            m_error = lastError();
            close();
        }
        return false;
    }
    name = entry->d_name;
    return true;
}

void DirListing::close()
{
    if (m_handle)
        ::closedir(static_cast<DIR *>(m_handle));
    m_handle = nullptr;
}

bool File::open(const std::string &path, const char *mode, const std::string &model, bool modeOnly)
{
    close();
    const int access = O_NOFOLLOW
        | (mode[0] == 'r'        ? O_RDONLY
                : mode[0] == 'a' ? O_WRONLY | O_CREAT | O_APPEND
                : mode[0] == 'x' ? O_WRONLY | O_CREAT | O_EXCL
                                 : O_WRONLY | O_CREAT | O_TRUNC);
    // The model's status decides what the file may become: where it cannot be read, nothing is
    // made. A link is asked for what it leads to; one that leads nowhere models nothing.
    struct stat like;
    bool modelled = false;
    if (mode[0] == 'x' && !model.empty()) {
        if (::lstat(model.c_str(), &like) != 0
            || (S_ISLNK(like.st_mode) && ::stat(model.c_str(), &like) != 0 && errno != ENOENT
                && errno != ELOOP))
            return failed("can't read the status of " + model + ": ");
        modelled = S_ISREG(like.st_mode);
    }
    // A file that is to go to another owner or group is open to no one else before; one that stays
    // ours may have its permissions from the start. One that only takes the model's permission bits
    // gets them less the umask, from open itself.
    const bool givenAway
        = modelled && !modeOnly && (like.st_uid != ::geteuid() || like.st_gid != ::getegid());
    const mode_t created = !modelled ? 0666 : givenAway ? 0600 : like.st_mode & 0777;
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC, created);
    if (fd < 0)
        return failed();
    errno = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = errno ? lastError() : "not a regular file";
        ::close(fd);
        return false;
    }
    const std::string problem = modelled && !modeOnly ? takeOver(fd, like, st) : std::string();
    if (!problem.empty()) {
        ::close(fd);
        m_error = problem;
        return false;
    }
    // O_NONBLOCK stays: it changes nothing for a regular file.
    m_handle = fd;
    m_readError = false;
    return true;
}

std::size_t File::read(void *buffer, std::size_t size)
{
    if (m_handle < 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(int(m_handle), buffer, size);
        if (n >= 0)
            return std::size_t(n);
        if (errno != EINTR) {
            m_readError = true;
            failed();
            return 0;
        }
    }
}

std::size_t File::write(const void *buffer, std::size_t size)
{
    std::size_t done = 0;
    while (m_handle >= 0 && done < size) {
        const ssize_t n = ::write(int(m_handle), static_cast<const char *>(buffer) + done, size - done);
        if (n > 0)
            done += std::size_t(n);
        else if (n == 0 || errno != EINTR) {
            failed();
            break;
        }
    }
    return done;
}

long long File::size()
{
    struct stat st;
    if (m_handle < 0 || ::fstat(int(m_handle), &st) != 0)
        return -1;
    return st.st_size;
}

bool File::flush()
{
    return m_handle >= 0 && (::fdatasync(int(m_handle)) == 0 || failed());
}

bool File::close()
{
    if (m_handle < 0)
        return true;
    const bool ok = ::close(int(m_handle)) == 0 || failed();
    m_handle = -1;
    return ok;
}

CopyResult copyRest(File &in, File &out)
{
    // The kernel copies without passing the data through this process, or shares the blocks where
    // the file system can. Where it cannot, or fails, the buffer finds out how and goes on from
    // where it stopped.
    for (;;) {
        const ssize_t n = ::copy_file_range(
            int(in.m_handle), nullptr, int(out.m_handle), nullptr, std::size_t(1) << 30, 0);
        if (n == 0)
            return CopyResult::Done;
        if (n > 0)
            continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
            out.failed();
            return CopyResult::WriteError;
        }
        if (errno != EINTR)
            return detail::copyInBlocks(in, out);
    }
}

RunResult runAndReadOutput(const std::string &program, const std::vector<std::string> &arguments,
    std::string &output, unsigned timeoutMs, std::string &failure)
{
    output.clear();
    int fds[2], execFds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure = lastError();
        return RunResult::NotStarted;
    }
    // Closed by a successful exec; otherwise the child writes why it failed there.
    if (::pipe2(execFds, O_CLOEXEC) != 0) {
        failure = lastError();
        ::close(fds[0]);
        ::close(fds[1]);
        return RunResult::NotStarted;
    }
    std::vector<char *> argv = argumentVector(program, arguments);
    const pid_t pid = ::fork();
    if (pid < 0) {
        failure = lastError();
        for (const int fd : { fds[0], fds[1], execFds[0], execFds[1] })
            ::close(fd);
        return RunResult::NotStarted;
    }
    if (pid == 0) {
        // A group of its own, so that a time-out ends what it started as well.
        ::setpgid(0, 0);
        restoreDefaultSignals();
        ::dup2(fds[1], STDOUT_FILENO);
        // Descriptor 3 reports a failed exec; nothing else of ours passes to the launcher.
        ::dup2(execFds[1], 3);
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
        ::closefrom(4);
        ::execv(argv[0], argv.data());
        const int error = errno;
        (void)!::write(3, &error, sizeof error);
        ::_exit(127);
    }
    ::close(execFds[1]);
    int execError = 0;
    ssize_t reported;
    while ((reported = ::read(execFds[0], &execError, sizeof execError)) < 0 && errno == EINTR) { }
    ::close(execFds[0]);
    if (reported == ssize_t(sizeof execError)) {
        ::close(fds[0]);
        ::close(fds[1]);
        waitForExit(pid);
        failure = std::strerror(execError);
        return RunResult::NotStarted;
    }
    ::setpgid(pid, pid);
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);

    // Reads what is there now; true at the end of the output.
    auto drain = [&] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0)
                output.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0)
                return true;
            else if (errno != EINTR)
                return false;
        }
    };
    // Readable once the program has ended: its end is seen at once, not at the end of a slice.
    const int ending = ::pidfd_open(pid, 0);
    auto waitForEnd = [&](unsigned slice, bool endOfOutput) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        pollfd waitFor[2] { { endOfOutput ? -1 : fds[0], POLLIN, 0 }, { ending, POLLIN, 0 } };
        // A kernel without such descriptors is asked again every few milliseconds.
        const unsigned wait = ending < 0 && endOfOutput ? std::min(slice, 5u) : slice;
        ::poll(waitFor, 2, static_cast<int>(wait));
        return false;
    };
    const bool ended = detail::readOutputUntilEnd(drain, waitForEnd, timeoutMs, 100);
    if (ending >= 0)
        ::close(ending);
    ::close(fds[0]);
    if (ended)
        return RunResult::Finished;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    waitForExit(pid);
    return RunResult::TimedOut;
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
            restoreDefaultSignals();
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
