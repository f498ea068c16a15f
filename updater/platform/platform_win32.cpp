// Windows implementation of the operating-system calls of apply_update. Names travel as UTF-16
// from the command line and the folder listing to every call that opens or creates something;
// inside the program they are UTF-8.
#include "platform.h"

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <iostream>

#include <windows.h>

namespace platform {

namespace {

// UTF-16 to UTF-8. A lone surrogate, which Windows allows in a name, is written as its own
// three-byte sequence so that it converts back unchanged.
std::string narrow(const wchar_t *wide, std::size_t size)
{
    std::string result;
    result.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        unsigned long c = static_cast<unsigned short>(wide[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size) {
            const unsigned long low = static_cast<unsigned short>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            result += char(c);
        } else if (c < 0x800) {
            result += char(0xC0 | (c >> 6));
            result += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            result += char(0xE0 | (c >> 12));
            result += char(0x80 | ((c >> 6) & 0x3F));
            result += char(0x80 | (c & 0x3F));
        } else {
            result += char(0xF0 | (c >> 18));
            result += char(0x80 | ((c >> 12) & 0x3F));
            result += char(0x80 | ((c >> 6) & 0x3F));
            result += char(0x80 | (c & 0x3F));
        }
    }
    return result;
}

// UTF-8 back to UTF-16; a byte that starts no valid sequence stands for itself.
std::wstring wide(const std::string &text)
{
    std::wstring result;
    result.reserve(text.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        const int length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6       ? 2
            : (lead >> 4) == 0xE       ? 3
            : (lead >> 3) == 0x1E      ? 4
                                       : 0;
        unsigned long c = length == 1 ? lead
            : length == 2             ? lead & 0x1F
            : length == 3             ? lead & 0x0F
                                      : lead & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        if (!valid) {
            result += wchar_t(lead);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            result += wchar_t(0xD800 + (c >> 10));
            result += wchar_t(0xDC00 + (c & 0x3FF));
        } else {
            result += wchar_t(c);
        }
        i += length;
    }
    return result;
}

// Every file call takes the path in its extended form, \\?\C:\... or \\?\UNC\server\..., which
// has no length limit; the system takes such a path as it stands, so it is made absolute, with
// backslashes, first. A device name stays what it is.
std::wstring filePath(const std::string &path)
{
    std::wstring name = wide(path);
    if (name.rfind(L"\\\\?\\", 0) == 0) {
        // Taken as it stands: the slashes the program joins with must be the system's.
        std::replace(name.begin(), name.end(), L'/', L'\\');
        return name;
    }
    if (name.empty())
        return name;
    DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    size = size ? GetFullPathNameW(name.c_str(), size, &full[0], nullptr) : 0;
    if (size == 0 || size >= full.size())
        return name;
    full.resize(size);
    if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0)
        return full;
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Another program (a virus scanner, an indexer, a backup) may hold a file for a moment without
// letting it be moved or removed. Such a call is tried again, less and less often, for a few
// seconds before it counts as failed.
unsigned heldFileWaitMs = 3000;

// "Access denied" is how Windows refuses to move or remove a file that is held open, or already
// removed but still held; the callers rule out what would deny access for good first.
template<class Call> bool retryWhileHeld(Call call, bool accessDeniedToo = true)
{
    const ULONGLONG deadline = GetTickCount64() + heldFileWaitMs;
    for (DWORD wait = 10;; wait = std::min<DWORD>(wait * 2, 400)) {
        if (call())
            return true;
        const DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION
                && (error != ERROR_ACCESS_DENIED || !accessDeniedToo))
            || GetTickCount64() >= deadline) {
            SetLastError(error);
            return false;
        }
        Sleep(wait);
    }
}

// A handle to the entry itself, a link or folder too, that asks no access to the content, so that a
// file in use opens as well: enough to read what it is and where it lies.
HANDLE openEntryItself(const std::wstring &path)
{
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What the system knows of the entry itself (a link is not followed); false, with GetLastError,
// where it cannot be read.
bool entryInformation(const std::wstring &path, BY_HANDLE_FILE_INFORMATION &info)
{
    const HANDLE handle = openEntryItself(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool read = GetFileInformationByHandle(handle, &info) != 0;
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return read;
}

// Opens a regular file that others may read and write meanwhile, waiting for one that another
// program holds for a moment; not inherited by the launcher. A link or junction is opened as
// itself and refused, as is a device ("con", "nul") or a folder. INVALID_HANDLE_VALUE, with why in
// error (and GetLastError where the system refused it), where it cannot be opened.
HANDLE openRegularFile(
    const std::wstring &name, DWORD access, DWORD disposition, DWORD flags, std::string &error)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    const bool opened = retryWhileHeld(
        [&] {
            handle = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                disposition, flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            return handle != INVALID_HANDLE_VALUE;
        },
        false);
    if (!opened) {
        const DWORD code = GetLastError();
        error = lastError();
        SetLastError(code);
        return INVALID_HANDLE_VALUE;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(handle);
        error = "not a regular file";
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// Forward slashes are what the program joins paths with; CreateProcessW wants backslashes.
std::wstring nativeSeparators(std::wstring path)
{
    for (wchar_t &c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

// One argument quoted so that CommandLineToArgvW, and the runtime of any program built with a
// Windows compiler, gives it back unchanged: no character of it is interpreted.
void appendQuoted(std::wstring &commandLine, const std::wstring &argument, bool always)
{
    if (!commandLine.empty())
        commandLine += L' ';
    // An argument such as --is-valid stands as it is, as a person would write it.
    if (!always && !argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        commandLine += argument;
        return;
    }
    commandLine += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            commandLine.append(backslashes * 2 + 1, L'\\');
        } else {
            commandLine.append(backslashes, L'\\');
        }
        backslashes = 0;
        commandLine += c;
    }
    commandLine.append(backslashes * 2, L'\\');
    commandLine += L'"';
}

// The program is named on its own, so neither a search nor the command processor decides what
// runs.
bool createProcess(const std::string &program, const std::vector<std::string> &arguments, BOOL inheritHandles,
    DWORD flags, STARTUPINFOW &startup, PROCESS_INFORMATION &process)
{
    std::wstring commandLine;
    appendQuoted(commandLine, wide(program), true);
    for (const std::string &argument : arguments)
        appendQuoted(commandLine, wide(argument), false);
    return CreateProcessW(nativeSeparators(wide(program)).c_str(), commandLine.data(), nullptr, nullptr,
               inheritHandles, flags, nullptr, nullptr, &startup, &process)
        != 0;
}

HANDLE inheritableCopy(HANDLE handle)
{
    HANDLE copy = nullptr;
    if (handle && handle != INVALID_HANDLE_VALUE) {
        DuplicateHandle(
            GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    }
    return copy;
}

// What a folder listing holds open. The listing opens with its first entry already read;
// next() hands it out before asking for more.
struct FindState
{
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data {};
    bool pending = true;
};

void closeHandle(HANDLE &handle)
{
    if (handle && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

} // namespace

std::vector<std::string> arguments(int argc, wchar_t *argv[])
{
    std::vector<std::string> result;
    for (int i = 0; i < argc; ++i)
        result.push_back(narrow(argv[i], wcslen(argv[i])));
    return result;
}

namespace {

// A console shows the text whatever its code page; a pipe or file gets UTF-8.
void writeLine(DWORD handleName, std::ostream &stream, const std::string &text)
{
    const HANDLE out = GetStdHandle(handleName);
    DWORD mode = 0;
    if (out && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
        stream.flush();
        const std::wstring line = wide(text) + L"\r\n";
        DWORD written = 0;
        WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        return;
    }
    // A line that could not be written once does not silence every later one.
    stream.clear();
    stream << text << std::endl;
}

} // namespace

void writeConsoleLine(const std::string &text)
{
    writeLine(STD_OUTPUT_HANDLE, std::cout, text);
}

void writeErrorLine(const std::string &text)
{
    writeLine(STD_ERROR_HANDLE, std::cerr, text);
}

void setRussianLocale()
{
    std::setlocale(LC_ALL, "Russian");
}

namespace {

BOOL WINAPI ignoreStopKeys(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

} // namespace

void keepRunningWhenConsoleCloses()
{
    // Writing to a pipe whose reader has gone fails here without ending the process; Ctrl+C and
    // Ctrl+Break are ignored so that the copy is never cut short from the console. A handler of
    // our own, unlike ignoring Ctrl+C outright, is not passed on to the programs we start.
    SetConsoleCtrlHandler(ignoreStopKeys, TRUE);
}

void sleepMs(unsigned milliseconds)
{
    Sleep(milliseconds);
}

std::string lastError()
{
    const DWORD error = GetLastError();
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string result = length ? narrow(text, length) : "error " + std::to_string(error);
    if (text)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result;
}

std::string nameKey(const std::string &name)
{
    // Upper case as the file system compares names, the same in every language.
    const std::wstring text = wide(name);
    std::wstring upper(text.size(), L'\0');
    const int size = text.empty() ? 0
                                  : LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                                      int(text.size()), &upper[0], int(upper.size()), nullptr, nullptr, 0);
    if (size <= 0)
        return narrow(text.data(), text.size());
    upper.resize(std::size_t(size));
    return narrow(upper.data(), upper.size());
}

bool isPlainName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string("/\\:", 3) + std::string(1, '\0')) == std::string::npos;
}

EntryType entryType(const std::string &path)
{
    const DWORD attributes = GetFileAttributesW(filePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryType::Missing
                                                                              : EntryType::Unreadable;
    }
    // Symbolic links and junctions are reparse points: what they lead to lies outside the update.
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return EntryType::Other;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::Dir : EntryType::File;
}

bool createDir(const std::string &path)
{
    const std::wstring name = filePath(path);
    if (CreateDirectoryW(name.c_str(), nullptr))
        return true;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES
        && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    SetLastError(error);
    return false;
}

bool removeFile(const std::string &path)
{
    const std::wstring name = filePath(path);
    // A folder or a read-only file would deny access for good.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_READONLY))
        return retryWhileHeld([&] { return DeleteFileW(name.c_str()) != 0; });
    // A read-only file is let go through a handle: the flag comes off for the removal and back
    // on for the names the file may still have.
    HANDLE handle = INVALID_HANDLE_VALUE;
    retryWhileHeld([&] {
        handle = CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FILE_BASIC_INFO basic {};
    const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    basic.FileAttributes = writable ? writable : FILE_ATTRIBUTE_NORMAL;
    FILE_DISPOSITION_INFO disposition {};
    disposition.DeleteFile = TRUE;
    const bool removed = SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)
        && SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    const DWORD error = GetLastError();
    basic.FileAttributes = attributes;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(handle);
    SetLastError(error);
    return removed;
}

bool replaceFile(const std::string &from, const std::string &to, const std::string &savedAs)
{
    const std::wstring target = filePath(to);
    // A read-only file cannot be replaced; its flag comes off for the move, and goes back on the
    // file, which the flag belongs to whatever its name, under the name it keeps. The file that
    // takes its place brings its own flags.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    // A folder is never replaced, and waiting would not change that.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)
        && (attributes & FILE_ATTRIBUTE_READONLY);
    const bool lives = readOnly && !savedAs.empty() && sameFile(to, savedAs);
    if (readOnly) {
        const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
        SetFileAttributesW(target.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
    }
    const std::wstring source = filePath(from);
    const bool moved = retryWhileHeld([&] {
        return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
            != 0;
    });
    const DWORD error = GetLastError();
    if (readOnly && (!moved || lives))
        SetFileAttributesW(filePath(moved ? savedAs : to).c_str(), attributes);
    SetLastError(error);
    return moved;
}

unsigned setHeldFileWait(unsigned milliseconds)
{
    const unsigned previous = heldFileWaitMs;
    heldFileWaitMs = milliseconds;
    return previous;
}

LinkResult linkFile(const std::string &from, const std::string &to)
{
    const std::wstring source = filePath(from), target = filePath(to);
    if (retryWhileHeld([&] { return CreateHardLinkW(target.c_str(), source.c_str(), nullptr) != 0; }, false))
        return LinkResult::Linked;
    const DWORD error = GetLastError();
    bool unsupported = error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED;
    // Some systems deny a link where the volume has none, rather than saying so.
    if (error == ERROR_ACCESS_DENIED) {
        const HANDLE handle = openEntryItself(source);
        DWORD flags = 0;
        if (handle != INVALID_HANDLE_VALUE) {
            unsupported
                = GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)
                && !(flags & FILE_SUPPORTS_HARD_LINKS);
            CloseHandle(handle);
        }
    }
    SetLastError(error);
    return unsupported ? LinkResult::Unsupported : LinkResult::Failed;
}

bool readLink(const std::string &, std::string &)
{
    return false;
}

bool makeLink(const std::string &, const std::string &)
{
    return false;
}

std::string fileStamp(const std::string &path)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!entryInformation(filePath(path), info))
        return std::string();
    const unsigned long long size
        = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const unsigned long long written
        = (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32)
        | info.ftLastWriteTime.dwLowDateTime;
    return std::to_string(size) + "." + std::to_string(written / 10);
}

void giveToOwnerOf(const std::string &, const std::string &)
{
    // A new file or folder takes its access list from its folder.
}

std::string fileIdentity(const std::string &path)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!entryInformation(filePath(path), info))
        return std::string();
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":"
        + std::to_string(info.nFileIndexLow);
}

const bool flushEachFileBeforeMove = true;

bool syncFolder(const std::string &path)
{
    // NTFS writes its log in order: flushing the folder puts every name made, renamed or removed
    // in it on the disk. Writing to the folder is what the run does anyway.
    const HANDLE handle = CreateFileW(filePath(path).c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = FlushFileBuffers(handle) != 0;
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return flushed;
}

WrittenDisks::~WrittenDisks() = default;

void WrittenDisks::add(const std::string &folderPath)
{
    const HANDLE handle = openEntryItself(filePath(folderPath));
    BY_HANDLE_FILE_INFORMATION info {};
    wchar_t system[MAX_PATH + 1] = L"";
    const bool known = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info);
    const DWORD error = GetLastError();
    // A volume that does not name its file system is taken for one with a log.
    if (known
        && !GetVolumeInformationByHandleW(
            handle, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1))
        system[0] = L'\0';
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    if (!known) {
        // Nothing was written into a folder that is not there.
        SetLastError(error);
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && m_failure.empty())
            m_failure = folderPath + ": " + lastError();
        return;
    }
    // FAT and exFAT keep no log: a folder's names reach the disk only when that folder is flushed.
    const bool everyFolder = std::wstring(system).find(L"FAT") != std::wstring::npos;
    for (const auto &disk : m_disks) {
        if (disk.first == info.dwVolumeSerialNumber && !everyFolder)
            return;
    }
    for (const std::string &folder : m_folders) {
        if (folder == folderPath)
            return;
    }
    m_disks.emplace_back(info.dwVolumeSerialNumber, int(m_folders.size()));
    m_folders.push_back(folderPath);
}

bool WrittenDisks::flush(std::string &failure)
{
    if (!m_failure.empty()) {
        failure = m_failure;
        return false;
    }
    // Each file's content was flushed before it was moved into place. NTFS writes its log in
    // order, so flushing one folder of a volume puts every name made there before on the disk; on
    // FAT every folder written is flushed.
    for (const std::string &folder : m_folders) {
        if (!syncFolder(folder)) {
            failure = folder + ": " + lastError();
            return false;
        }
    }
    return true;
}

bool flushFiles(const std::string &, const std::vector<std::string> &files, std::string &failure)
{
    // Without the right to flush a whole volume, each file is flushed through a handle that may
    // write. A read-only file cannot be opened so, and is left as the system keeps it.
    for (const std::string &file : files) {
        const std::wstring name = filePath(file);
        std::string error;
        const HANDLE handle = openRegularFile(name, GENERIC_WRITE, OPEN_EXISTING, 0, error);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD attributes = GetLastError() == ERROR_ACCESS_DENIED ? GetFileAttributesW(name.c_str())
                                                                           : INVALID_FILE_ATTRIBUTES;
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
                continue;
            failure = file + ": " + error;
            return false;
        }
        const bool flushed = FlushFileBuffers(handle) != 0;
        if (!flushed)
            failure = file + ": " + lastError();
        CloseHandle(handle);
        if (!flushed)
            return false;
    }
    return true;
}

LockResult ExclusiveLock::take(const std::string &path)
{
    release();
    // Reading is enough to lock; while it is held, no one may remove or rename the file. A
    // launcher started later must not keep the folder locked. Another run shares the file and
    // fails only to lock it.
    const HANDLE handle
        = openRegularFile(filePath(path), GENERIC_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, m_error);
    if (handle == INVALID_HANDLE_VALUE)
        return LockResult::Failed;
    OVERLAPPED start {};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start)) {
        const DWORD error = GetLastError();
        m_error = lastError();
        CloseHandle(handle);
        return error == ERROR_LOCK_VIOLATION ? LockResult::Busy : LockResult::Failed;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    return LockResult::Taken;
}

void ExclusiveLock::release()
{
    if (m_handle == -1)
        return;
    // Closing alone frees the lock only some time later.
    OVERLAPPED start {};
    UnlockFileEx(reinterpret_cast<HANDLE>(m_handle), 0, 1, 0, &start);
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

DirListing::DirListing(const std::string &path)
{
    if (path.empty()) {
        m_status = Missing;
        return;
    }
    std::wstring pattern = filePath(path);
    const wchar_t last = pattern.back();
    if (last != L'/' && last != L'\\' && last != L':')
        pattern += L'\\';
    pattern += L'*';
    auto *state = new FindState;
    state->find
        = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state->data, FindExSearchNameMatch, nullptr, 0);
    if (state->find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        m_error = lastError();
        delete state;
        m_status
            = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY)
            ? Missing
            : Failed;
        return;
    }
    m_handle = state;
    m_status = Open;
    m_opened = true;
}

bool DirListing::next(std::string &name)
{
    if (!m_handle)
        return false;
    auto *state = static_cast<FindState *>(m_handle);
    if (!state->pending && !FindNextFileW(state->find, &state->data)) {
        // Only this error is the end of the listing.
        if (GetLastError() != ERROR_NO_MORE_FILES) {
            m_status = Failed;
            m_error = lastError();
            close();
        }
        return false;
    }
    state->pending = false;
    name = narrow(state->data.cFileName, wcslen(state->data.cFileName));
    return true;
}

void DirListing::close()
{
    if (!m_handle)
        return;
    auto *state = static_cast<FindState *>(m_handle);
    FindClose(state->find);
    delete state;
    m_handle = nullptr;
}

bool File::open(const std::string &path, const char *mode, const std::string &model, bool modeOnly)
{
    close();
    const DWORD access = mode[0] == 'r' ? GENERIC_READ : mode[0] == 'a' ? FILE_APPEND_DATA : GENERIC_WRITE;
    const DWORD disposition = mode[0] == 'r' ? OPEN_EXISTING
        : mode[0] == 'a'                     ? OPEN_ALWAYS
        : mode[0] == 'x'                     ? CREATE_NEW
                                             : CREATE_ALWAYS;
    // The handle made here may write even when the file is created read-only.
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (mode[0] == 'x' && !model.empty() && !modeOnly) {
        const DWORD attributes = GetFileAttributesW(filePath(model).c_str());
        const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return failed("can't read the status of " + model + ": ");
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & kept))
            flags = attributes & kept;
    }
    // Others may read and write it meanwhile, as they may the file it takes the place of.
    const HANDLE handle = openRegularFile(filePath(path), access, disposition, flags, m_error);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    m_readError = false;
    return true;
}

std::size_t File::read(void *buffer, std::size_t size)
{
    DWORD n = 0;
    if (m_handle == -1)
        return 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), buffer, static_cast<DWORD>(size), &n, nullptr)) {
        m_readError = true;
        failed();
        return 0;
    }
    return n;
}

std::size_t File::write(const void *buffer, std::size_t size)
{
    std::size_t done = 0;
    while (m_handle != -1 && done < size) {
        DWORD n = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(m_handle), static_cast<const char *>(buffer) + done,
                static_cast<DWORD>(size - done), &n, nullptr)
            || n == 0) {
            failed();
            break;
        }
        done += n;
    }
    return done;
}

long long File::size()
{
    LARGE_INTEGER size {};
    if (m_handle == -1 || !GetFileSizeEx(reinterpret_cast<HANDLE>(m_handle), &size))
        return -1;
    return size.QuadPart;
}

bool File::flush()
{
    return m_handle != -1 && (FlushFileBuffers(reinterpret_cast<HANDLE>(m_handle)) || failed());
}

bool File::close()
{
    if (m_handle == -1)
        return true;
    const bool ok = CloseHandle(reinterpret_cast<HANDLE>(m_handle)) != 0 || failed();
    m_handle = -1;
    return ok;
}

CopyResult copyRest(File &in, File &out)
{
    return detail::copyInBlocks(in, out);
}

RunResult runAndReadOutput(const std::string &program, const std::vector<std::string> &arguments,
    std::string &output, unsigned timeoutMs, std::string &failure)
{
    output.clear();

    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        failure = lastError();
        return RunResult::NotStarted;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdInput = inheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
    startup.StartupInfo.hStdError = inheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
    // The launcher inherits these three and nothing else of ours: an open log or record would
    // otherwise stay open, and undeletable, for as long as the launcher or its children run.
    // Windows 7 gives console handles as pseudo-handles, the two lowest bits set, which it passes
    // on by itself and refuses in the list.
    std::vector<HANDLE> inherited { writeEnd };
    for (const HANDLE handle : { startup.StartupInfo.hStdInput, startup.StartupInfo.hStdError }) {
        if (handle && (reinterpret_cast<ULONG_PTR>(handle) & 3) != 3)
            inherited.push_back(handle);
    }
    SIZE_T attributesSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributesSize);
    std::vector<char> attributes(attributesSize);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    DWORD flags = 0;
    if (InitializeProcThreadAttributeList(list, 1, 0, &attributesSize)) {
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
            startup.lpAttributeList = list;
            flags = EXTENDED_STARTUPINFO_PRESENT;
        }
    }
    PROCESS_INFORMATION process {};
    // In a job of its own from its first instruction, so that a time-out ends what it started as
    // well: a program left running could hold files that the rollback must put back.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
#ifdef APPLY_UPDATE_REFUSE_HANDLE_LIST
    // A test build meets what Windows 7 may answer to the list.
    (void)flags;
    bool started = false;
    SetLastError(ERROR_INVALID_PARAMETER);
#else
    bool started
        = createProcess(program, arguments, TRUE, flags | CREATE_SUSPENDED, startup.StartupInfo, process);
#endif
    if (startup.lpAttributeList)
        DeleteProcThreadAttributeList(list);
    if (!started && startup.lpAttributeList) {
        // Once more without the list: then every inheritable handle passes on, so for this call
        // the pipe's write end is made the only one. The launcher gets no input and no error
        // output then; its answer is all the probe reads.
        closeHandle(startup.StartupInfo.hStdInput);
        closeHandle(startup.StartupInfo.hStdError);
        startup.StartupInfo.hStdInput = nullptr;
        startup.StartupInfo.hStdError = nullptr;
        startup.StartupInfo.cb = sizeof startup.StartupInfo;
        startup.lpAttributeList = nullptr;
        std::vector<HANDLE> inheritable;
        for (const DWORD which : { STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE }) {
            const HANDLE handle = GetStdHandle(which);
            DWORD handleFlags = 0;
            if (handle && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &handleFlags)
                && (handleFlags & HANDLE_FLAG_INHERIT)
                && SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0))
                inheritable.push_back(handle);
        }
        started = createProcess(program, arguments, TRUE, CREATE_SUSPENDED, startup.StartupInfo, process);
        const DWORD error = GetLastError();
        for (const HANDLE handle : inheritable)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SetLastError(error);
    } else {
        closeHandle(startup.StartupInfo.hStdInput);
        closeHandle(startup.StartupInfo.hStdError);
    }
    if (!started)
        failure = lastError();
    closeHandle(writeEnd);
    if (!started) {
        closeHandle(job);
        closeHandle(readEnd);
        return RunResult::NotStarted;
    }
    if (job && !AssignProcessToJobObject(job, process.hProcess))
        closeHandle(job);
    ResumeThread(process.hThread);
    closeHandle(process.hThread);

    // Reads what is there now; true at the end of the output.
    auto drain = [&] {
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr))
                return true;
            if (available == 0)
                return false;
            char buffer[4096];
            DWORD n = 0;
            if (!ReadFile(readEnd, buffer, available < sizeof buffer ? available : sizeof buffer, &n, nullptr)
                || n == 0)
                return true;
            output.append(buffer, n);
        }
    };
    const bool ended = detail::readOutputUntilEnd(
        drain,
        [&](unsigned slice, bool) { return WaitForSingleObject(process.hProcess, slice) == WAIT_OBJECT_0; },
        timeoutMs, 50);
    if (!ended) {
        if (job)
            TerminateJobObject(job, 1);
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
        // Every program of the job has let go of its files before the rollback starts.
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting {};
        for (int wait = 0; job && wait < 100; ++wait) {
            if (!QueryInformationJobObject(
                    job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr)
                || accounting.ActiveProcesses == 0)
                break;
            Sleep(50);
        }
    }
    // Programs that the launcher started and left running go on: closing the job ends nothing.
    closeHandle(job);
    closeHandle(readEnd);
    closeHandle(process.hProcess);
    return ended ? RunResult::Finished : RunResult::TimedOut;
}

bool startDetached(const std::string &program, const std::vector<std::string> &arguments)
{
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process {};
    // No handle of ours is inherited, and the program leaves our console and process group.
    if (!createProcess(
            program, arguments, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, startup, process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace platform
