// The operating-system calls apply_update needs, behind one small interface.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Russian texts first; where that locale is unknown, a Russian UTF-8 one or the environment's.
void setRussianLocale();

// Output to a console or pipe that has gone away fails instead of ending the process, so an
// update is never left half installed; programs started later get the default behaviour back.
void keepRunningWhenConsoleCloses();

void sleepMs(unsigned milliseconds);

// True when the status of the path can be read and says it is a folder.
bool isDir(const std::string &path);

// True when something that is not a folder exists at the path.
bool isFile(const std::string &path);

// Creates one folder level; an existing folder is fine, so callers ignore the result.
bool createDir(const std::string &path);

// Removes a file; never a folder.
bool removeFile(const std::string &path);

// The entries of one folder in the order the file system gives them, "." and ".." included.
class DirListing
{
public:
    enum Status { Open, Missing, Failed };

    explicit DirListing(const std::string &path);
    ~DirListing();
    DirListing(const DirListing &) = delete;
    DirListing &operator=(const DirListing &) = delete;

    Status status() const { return m_status; }
    bool next(std::string &name);
    void close();

private:
    void *m_handle = nullptr;
    Status m_status = Failed;
};

// A buffered file stream that refuses folders, as the stream of a folder can be opened
// here but never read.
class File
{
public:
    File() = default;
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    bool open(const std::string &path, const char *mode);
    std::size_t read(void *buffer, std::size_t size);
    std::size_t write(const void *buffer, std::size_t size);
    bool hasReadError() const;
    // False when data still buffered could not be written.
    bool close();

private:
    std::FILE *m_file = nullptr;
};

// Runs the program with the given arguments (no shell involved) and collects its standard
// output until it ends; false when no process could be created (a program that cannot be
// executed gives no output).
bool runAndReadOutput(
    const std::string &program, const std::vector<std::string> &arguments, std::string &output);

// Starts the program in a session of its own and does not wait for it.
bool startDetached(const std::string &program, const std::vector<std::string> &arguments);

} // namespace platform
