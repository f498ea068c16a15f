// The launcher for the tests of apply_update.exe under Wine. Notes every start (each argument on
// a line, then "=") in calls.txt in the folder above its own, and its command line as given in
// command_lines.txt there, and answers the probe with
// probe_stdout.txt and probe_stderr.txt from there; with probe_hang.txt there it then never ends.
// Started with --hang alone, it never ends and notes nothing.
#include <windows.h>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>

namespace {

std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

void copyTo(const std::wstring &path, FILE *out)
{
    FILE *in = _wfopen(path.c_str(), L"rb");
    if (!in)
        return;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;)
        fwrite(buffer, 1, n, out);
    fclose(in);
    fflush(out);
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
    // The child that a hanging probe leaves behind.
    if (argc > 1 && std::wstring(argv[1]) == L"--hang") {
        Sleep(INFINITE);
        return 0;
    }
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    std::wstring root(self, length);
    root.resize(root.find_last_of(L"\\/"));
    root.resize(root.find_last_of(L"\\/") + 1);

    if (FILE *calls = _wfopen((root + L"calls.txt").c_str(), L"ab")) {
        for (int i = 0; i < argc; ++i)
            fprintf(calls, "%s\n", utf8(argv[i]).c_str());
        fputs("=\n", calls);
        fclose(calls);
    }
    // The command line as it was given, before any splitting.
    if (FILE *lines = _wfopen((root + L"command_lines.txt").c_str(), L"ab")) {
        fprintf(lines, "%s\n", utf8(GetCommandLineW()).c_str());
        fclose(lines);
    }
    if (argc > 1 && std::wstring(argv[1]) == L"--is-valid") {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        copyTo(root + L"probe_stdout.txt", stdout);
        copyTo(root + L"probe_stderr.txt", stderr);
        if (GetFileAttributesW((root + L"probe_hang.txt").c_str()) != INVALID_FILE_ATTRIBUTES) {
            // With probe_child.txt there too, it first starts a child of its own that never ends.
            if (GetFileAttributesW((root + L"probe_child.txt").c_str()) != INVALID_FILE_ATTRIBUTES) {
                std::wstring commandLine = L"\"" + std::wstring(self, length) + L"\" --hang";
                STARTUPINFOW startup {};
                startup.cb = sizeof startup;
                PROCESS_INFORMATION process {};
                if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
                    CloseHandle(process.hThread);
                    CloseHandle(process.hProcess);
                }
            }
            Sleep(INFINITE);
        }
    }
    return 0;
}
