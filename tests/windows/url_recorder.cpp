/* Plays the desktop application that Windows starts for a morvex:// URL: appends its arguments
 * (UTF-8, separated by tabs, one line a start) to the file that URL_RECORDER_FILE names, or to url-record.txt beside itself,
 * then stays alive, as the application would, until "<that file>.stop" exists or 60 s have passed.
 * A GUI-subsystem program, so that starting it opens no console. */
#include <windows.h>

#include <shellapi.h>
#include <cstdlib>
#include <cwchar>

static void record_file(wchar_t* path, DWORD size) {
    DWORD length = GetEnvironmentVariableW(L"URL_RECORDER_FILE", path, size);
    if (length > 0 && length < size) return;
    length = GetModuleFileNameW(NULL, path, size);
    while (length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/') --length;
    path[length] = L'\0';
    wcsncat(path, L"url-record.txt", size - length - 1);
}

static void append_line(const wchar_t* path, const wchar_t* text) {
    char line[8192];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, line, (int)sizeof line - 1, NULL, NULL);
    if (length <= 0) return;
    line[length - 1] = '\n'; /* in place of the NUL */
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, (DWORD)length, &written, NULL);
    CloseHandle(file);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
    (void)instance, (void)previous, (void)command_line, (void)show;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    wchar_t path[4096];
    record_file(path, 4000);
    /* Tabs never occur in a URL that the agent opens: it refuses control characters. */
    static wchar_t line[4096];
    line[0] = L'\0';
    for (int i = 1; i < count && wcslen(line) + wcslen(arguments[i]) + 2 < 4096; ++i) {
        if (i > 1) wcscat(line, L"\t");
        wcscat(line, arguments[i]);
    }
    append_line(path, line);

    wchar_t stop[4096];
    wcscpy(stop, path);
    wcscat(stop, L".stop");
    for (int waited = 0; waited < 60000; waited += 50) {
        if (GetFileAttributesW(stop) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(50);
    }
    return 0;
}
