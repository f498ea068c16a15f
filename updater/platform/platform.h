// The operating-system calls apply_update needs, behind one small interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace platform {

// Paths and texts are UTF-8 on Windows, where the system's wide names are converted without
// loss; elsewhere they are the bytes the system gives.

// The command line, the program's own name first.
std::vector<std::string> arguments(int argc, char *argv[]);
std::vector<std::string> arguments(int argc, wchar_t *argv[]);

// A line on standard output, flushed.
void writeConsoleLine(const std::string &text);
// A line on standard error.
void writeErrorLine(const std::string &text);

// Russian texts first; where that locale is unknown, a Russian UTF-8 one or the environment's.
void setRussianLocale();

// Output to a console or pipe that has gone away fails instead of ending the process, and Ctrl+C,
// a closed terminal or a plain request to stop (SIGINT, SIGHUP, SIGQUIT, SIGTERM) are ignored, so
// an update is never left half installed; programs started later get the default behaviour back.
void keepRunningWhenConsoleCloses();

void sleepMs(unsigned milliseconds);

// Why the last call of this thread failed, in words.
std::string lastError();

// The same for two names of one folder exactly when they name the same entry: on Windows letter
// case does not count.
std::string nameKey(const std::string &name);
// Whether two names of one folder name the same entry.
bool sameName(const std::string &first, const std::string &second);

// Whether the text can only be the name of one entry in a folder: not empty, not "." or "..", and
// with no separator, nor anything else that would lead elsewhere.
bool isPlainName(const std::string &name);

enum class EntryType { Missing, Dir, File, Link, Other, Unreadable };

// What the entry itself is; a link is never followed. A symbolic link is Link; pipes, sockets,
// devices, and on Windows every reparse point, are Other. Missing only when there is no such
// entry; Unreadable when its status cannot be read (lastError says why).
EntryType entryType(const std::string &path);

// Creates one folder level. True when a folder stands there afterwards: made now, or there
// before (through a link or mount point too); false, with lastError, otherwise.
bool createDir(const std::string &path);

// Where this process may give files away (root), gives the entry the owner and group of model, so
// that what a run by root makes stays usable by the one who owns the program folder. What cannot be
// given stays as it is: the run goes on all the same.
void giveToOwnerOf(const std::string &path, const std::string &model);

// Removes a file or link, read-only ones too, never a folder. On Windows the read-only flag comes
// off the file for that moment and goes back for the names it keeps.
bool removeFile(const std::string &path);

// Gives the entry from the name to in place of the file or link there, in one step, so that no
// one ever sees a part of either; never replaces a folder. Takes over nothing of what it replaces.
// Where the replaced file lives on as savedAs, a flag that the move took off it comes back there.
// On Windows the move is on the disk when this returns.
bool replaceFile(const std::string &from, const std::string &to, const std::string &savedAs = std::string());

enum class LinkResult { Linked, Failed, Unsupported };

// Gives the file or symbolic link at from the further name to, without copying it; a link is not
// followed. Failed where to exists or the names lie on different file systems; Unsupported where
// the file system has no hard links (FAT, exFAT).
LinkResult linkFile(const std::string &from, const std::string &to);

// How long a move or removal waits for a file that another program holds for a moment (Windows),
// before it counts as failed; 3 s until set. Returns the wait it replaces.
unsigned setHeldFileWait(unsigned milliseconds);

// The place a symbolic link leads to, and a new link at path leading there. False where the
// system has none.
bool readLink(const std::string &path, std::string &target);
bool makeLink(const std::string &target, const std::string &path);

// True when both names are one entry; links are not followed.
bool sameFile(const std::string &first, const std::string &second);

// The size and modification time of the entry itself (a link is not followed), as "size.time" with
// the time in microseconds; empty when its status cannot be read. A move keeps both, and they
// survive a restart, so a record may keep them to know the file it moved.
std::string fileStamp(const std::string &path);

// What tells the entry apart from every other of its file system at this moment, as text; empty
// when its status cannot be read. Links are not followed. It may change at a restart (FAT and exFAT
// on Linux, network shares), so it only compares two names now, never with what a record kept.
std::string fileIdentity(const std::string &path);

// True where each file must be flushed before it is moved into place, because the system offers
// no flush of a whole file system to an ordinary user (Windows); elsewhere one flush of every file
// system written to, after the copy, does for all files.
extern const bool flushEachFileBeforeMove;

// Flushes the folder's own entries (names made, renamed or removed in it) to the disk, where the
// system keeps them apart from the files' content.
bool syncFolder(const std::string &path);

// The file systems a run writes to, flushed to the disk together: the files written, their
// content and the folders' entries.
class WrittenDisks
{
public:
    WrittenDisks() = default;
    ~WrittenDisks();
    WrittenDisks(const WrittenDisks &) = delete;
    WrittenDisks &operator=(const WrittenDisks &) = delete;

    // Notes the file system of a folder the run writes into.
    void add(const std::string &folderPath);
    // False with the reason when some file system could not be flushed.
    bool flush(std::string &failure);

private:
    // The number of each file system, and a folder of it held open (Linux) or named (Windows).
    std::vector<std::pair<unsigned long long, int>> m_disks;
    // The folders to flush: one a file system, or on Windows every folder of a volume whose
    // folders keep no order of their own (FAT, exFAT).
    std::vector<std::string> m_folders;
    std::string m_failure;
};

// Puts the files, which lie below folder, on the disk: by one flush of the folder's file system
// where the system offers that (Linux), else one by one. False with the reason when that fails.
bool flushFiles(const std::string &folder, const std::vector<std::string> &files, std::string &failure);

enum class LockResult { Taken, Busy, Failed };

// An exclusive lock on a file, held until release or the end of the process, whichever comes
// first; programs this one starts never hold it.
class ExclusiveLock
{
public:
    ExclusiveLock() = default;
    ~ExclusiveLock() { release(); }
    ExclusiveLock(const ExclusiveLock &) = delete;
    ExclusiveLock &operator=(const ExclusiveLock &) = delete;

    // Creates the file when it is missing, readable and writable by the program folder's owner
    // and group whatever the umask. Busy when another process holds the lock; a file that another
    // program holds for a moment is waited for (Windows).
    LockResult take(const std::string &path);
    void release();
    // Why the lock could not be taken.
    const std::string &error() const { return m_error; }

private:
    std::intptr_t m_handle = -1;
    std::string m_error;
};

// The entries of one folder in the order the file system gives them, "." and ".." included.
class DirListing
{
public:
    enum Status { Open, Missing, Failed };

    explicit DirListing(const std::string &path);
    ~DirListing();
    DirListing(const DirListing &) = delete;
    DirListing &operator=(const DirListing &) = delete;

    // Failed also when reading the listing failed part of the way; error() says why.
    Status status() const { return m_status; }
    // False at the end of the listing and when it cannot be read further.
    bool next(std::string &name);
    void close();
    bool opened() const { return m_opened; }
    const std::string &error() const { return m_error; }

private:
    void *m_handle = nullptr;
    Status m_status = Failed;
    bool m_opened = false;
    std::string m_error;
};

enum class CopyResult { Done, ReadError, WriteError };

// An unbuffered regular file: what write returns has reached the system, so a kill cannot lose
// it. Folders, pipes, sockets and devices are refused, so that opening never blocks and reading
// never leaves the file system.
class File
{
public:
    File() = default;
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Mode "rb" reads, "wb" creates or truncates, "ab" appends, "xb" creates a file that must
    // not exist yet. A link is never followed: at the name, it fails the open. Where another
    // program holds the file for a moment (Windows), the open waits as a move does. A file that
    // "xb" creates takes over the owner, group and permissions (on Windows the read-only, hidden
    // and system flags) of the regular file model, where one is given; where that changes its
    // owner, no one else may open it before. With modeOnly it takes only the model's permission
    // bits less the umask, as a copy made by cp does (nothing on Windows).
    bool open(const std::string &path, const char *mode, const std::string &model = std::string(),
        bool modeOnly = false);
    // 0 at the end of the file or on a read error.
    std::size_t read(void *buffer, std::size_t size);
    std::size_t write(const void *buffer, std::size_t size);
    bool hasReadError() const { return m_readError; }
    // The size of the open file; -1 when it cannot be read.
    long long size();
    // Puts the content written so far on the disk.
    bool flush();
    bool close();
    // Why the last open, read, write, flush or close failed.
    const std::string &error() const { return m_error; }

private:
    friend CopyResult copyRest(File &in, File &out);
    // Keeps why the last call failed, after what was being done; false.
    bool failed(const std::string &what = std::string());

    std::intptr_t m_handle = -1;
    bool m_readError = false;
    std::string m_error;
};

// Copies what is left of in to out, in as few and as large steps as the system allows.
CopyResult copyRest(File &in, File &out);

// The log: an output file stream that others may read and write while it is open, written
// through to the system line by line, and never through a link.
class LogFile : public std::ostream
{
public:
    LogFile();
    // Truncates the file, or makes it; a link at its name gives way to a file of its own. False,
    // with error(), when it cannot be opened.
    bool open(const std::string &path);
    bool is_open() const { return m_open; }
    const std::string &error() const { return m_file.error(); }

private:
    class Buffer : public std::streambuf
    {
    public:
        explicit Buffer(File &file)
            : m_file(file)
        { }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char *text, std::streamsize size) override;

    private:
        File &m_file;
    };
    File m_file;
    Buffer m_buffer;
    bool m_open = false;
};

enum class RunResult { Finished, NotStarted, TimedOut };

// Runs the program with the given arguments (no shell involved) and collects what it writes to
// its standard output until it ends; what a program it started writes later is not waited for.
// A program still running after the time-out is ended (TimedOut). NotStarted, with why in
// failure, when the program could not be started.
RunResult runAndReadOutput(const std::string &program, const std::vector<std::string> &arguments,
    std::string &output, unsigned timeoutMs, std::string &failure);

// Starts the program in a session of its own and does not wait for it.
bool startDetached(const std::string &program, const std::vector<std::string> &arguments);

namespace detail {

// copyRest through a buffer, for systems that cannot copy between files themselves.
CopyResult copyInBlocks(File &in, File &out);

// The reading of runAndReadOutput, the same on every system: reads the started program's output
// until the program ends or timeoutMs have passed, and tells whether it ended in time. drain reads
// what is there now and tells whether the output has ended; waitForEnd waits at most slice
// milliseconds (0: not at all, never more than sliceMs) for the program to end or, while the
// output goes on, for more of it, and tells whether the program has ended. A child of the program
// may hold the output open after the program has ended, so the program's end, not the output's,
// ends the reading.
bool readOutputUntilEnd(const std::function<bool()> &drain,
    const std::function<bool(unsigned slice, bool endOfOutput)> &waitForEnd, unsigned timeoutMs,
    unsigned sliceMs);

} // namespace detail

} // namespace platform
