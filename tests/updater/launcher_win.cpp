// The launcher for the tests of apply_update.exe under Wine. Notes every start (each argument on
// a line, then "=") in calls.txt in the folder above its own, and answers the probe with
// probe_stdout.txt and probe_stderr.txt from there; with probe_hang.txt there it then never ends.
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
    if (argc > 1 && std::wstring(argv[1]) == L"--is-valid") {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        copyTo(root + L"probe_stdout.txt", stdout);
        copyTo(root + L"probe_stderr.txt", stderr);
        if (GetFileAttributesW((root + L"probe_hang.txt").c_str()) != INVALID_FILE_ATTRIBUTES)
            Sleep(INFINITE);
    }
    return 0;
}
