// Stands in for a virus scanner or an indexer for the tests of apply_update.exe under Wine: holds
// every file that appears in a folder tree, under a new name too, open for 100 ms without letting
// it be moved or removed. Usage: holder.exe FOLDER; it writes FOLDER\..\holder_ready.txt once it
// watches, and ends when FOLDER\..\holder_stop.txt appears. With --hold it holds one file alone.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Hold
{
    HANDLE handle;
    ULONGLONG until;
};

// Every file below folder, by path and creation time, so that a file made anew under an old name
// is new too.
void listFiles(const std::wstring &folder, std::vector<std::wstring> &files)
{
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = folder + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            listFiles(path, files);
        else
            files.push_back(path + L"|" + std::to_wstring(data.ftCreationTime.dwLowDateTime) + L"."
                + std::to_wstring(data.ftCreationTime.dwHighDateTime));
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
    // holder.exe --hold FILE MILLISECONDS READY: holds one file, made where missing, without
    // sharing it at all, writes READY and lets go after the time.
    if (argc == 5 && std::wstring(argv[1]) == L"--hold") {
        const HANDLE handle
            = CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return 1;
        const HANDLE ready
            = CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready != INVALID_HANDLE_VALUE)
            CloseHandle(ready);
        Sleep(DWORD(_wtoi(argv[3])));
        CloseHandle(handle);
        return 0;
    }
    if (argc < 2)
        return 2;
    const std::wstring folder = argv[1];
    const std::wstring parent = folder.substr(0, folder.find_last_of(L"\\/"));
    std::map<std::wstring, bool> seen;
    std::vector<Hold> holds;
    bool first = true;
    while (!exists(parent + L"\\holder_stop.txt")) {
        std::vector<std::wstring> files;
        listFiles(folder, files);
        for (const std::wstring &key : files) {
            if (seen.count(key))
                continue;
            seen[key] = true;
            if (first)
                continue;
            const std::wstring path = key.substr(0, key.rfind(L'|'));
            // Reading and writing are shared, moving and removing are not, as a scanner does.
            const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE)
                holds.push_back({ handle, GetTickCount64() + 100 });
        }
        if (first) {
            const HANDLE ready = CreateFileW((parent + L"\\holder_ready.txt").c_str(), GENERIC_WRITE, 0,
                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (ready != INVALID_HANDLE_VALUE)
                CloseHandle(ready);
            first = false;
        }
        const ULONGLONG now = GetTickCount64();
        for (auto it = holds.begin(); it != holds.end();) {
            if (it->until <= now) {
                CloseHandle(it->handle);
                it = holds.erase(it);
            } else {
                ++it;
            }
        }
        Sleep(2);
    }
    for (const Hold &hold : holds)
        CloseHandle(hold.handle);
    return 0;
}
