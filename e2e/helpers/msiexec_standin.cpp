// Stand-in for the system's msiexec.exe, for the Wine end-to-end suite: put
// in its place so that a run of the tool can be ended before or after the
// old package's removal really happened.
//
// Steered by "<own path>.mode" beside the exe (one directive a line, done in
// order, "#" starts a comment; a missing file means "exit 0"):
//   wait <file>       wait until this file exists (at most 300 s, then end 1460)
//   remove <code>     remove this product through msi.dll, as msiexec /x
//                     <code> /qn does; a failure ends the stand-in with its status
//   exit <code>       end with this code now
// Every start first appends "cmdline=<GetCommandLineW> CRLF" (UTF-8) to
// "<own path>.record.txt", so a test can tell that the tool has got this far.
#include <windows.h>
#include <msi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { TEXT_MAX = 8192, WAIT_MAX_MS = 300000 };

static WCHAR g_self[MAX_PATH];

static void append_record(const char *text)
{
    WCHAR path[MAX_PATH + 16];
    if (_snwprintf(path, MAX_PATH + 16, L"%ls.record.txt", g_self) < 0)
        return;
    HANDLE h = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(h, text, (DWORD)strlen(text), &written, NULL);
    CloseHandle(h);
}

static void record_start()
{
    static char line[3 * TEXT_MAX];
    strcpy(line, "cmdline=");
    size_t used = strlen(line);
    if (WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line + used, (int)(sizeof line - used - 3), NULL,
                            NULL) == 0)
        line[used] = 0;
    strcat(line, "\r\n");
    append_record(line);
}

// The mode file's text, 0-terminated; empty when there is none.
static void read_mode(char *text, DWORD cap)
{
    WCHAR path[MAX_PATH + 16];
    text[0] = 0;
    if (_snwprintf(path, MAX_PATH + 16, L"%ls.mode", g_self) < 0)
        return;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD got = 0;
    if (!ReadFile(h, text, cap - 1, &got, NULL))
        got = 0;
    CloseHandle(h);
    text[got] = 0;
}

static WCHAR *wide(const char *text)
{
    static WCHAR out[TEXT_MAX];
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, out, TEXT_MAX) == 0)
        out[0] = 0;
    return out;
}

static bool wait_for(const char *path)
{
    DWORD start = GetTickCount();
    WCHAR *name = wide(path);
    while (GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start >= WAIT_MAX_MS)
            return false;
        Sleep(20);
    }
    return true;
}

static UINT remove_product(const char *code)
{
    MsiSetInternalUI(INSTALLUILEVEL_NONE, NULL);
    return MsiConfigureProductW(wide(code), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT);
}

int main()
{
    DWORD n = GetModuleFileNameW(NULL, g_self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return (int)ERROR_INSUFFICIENT_BUFFER;
    record_start();

    static char text[TEXT_MAX];
    read_mode(text, sizeof text);
    for (char *line = strtok(text, "\r\n"); line; line = strtok(NULL, "\r\n")) {
        while (*line == ' ' || *line == '\t')
            line++;
        if (*line == 0 || *line == '#')
            continue;
        char *value = line;
        while (*value && *value != ' ' && *value != '\t')
            value++;
        if (*value)
            *value++ = 0;
        while (*value == ' ' || *value == '\t')
            value++;
        char *end = value + strlen(value);
        while (end > value && (end[-1] == ' ' || end[-1] == '\t'))
            *--end = 0;

        if (strcmp(line, "wait") == 0) {
            if (!wait_for(value))
                return (int)ERROR_TIMEOUT;
        } else if (strcmp(line, "remove") == 0) {
            UINT status = remove_product(value);
            if (status != ERROR_SUCCESS)
                return (int)status;
        } else if (strcmp(line, "exit") == 0) {
            return (int)strtoul(value, NULL, 0);
        }
    }
    return 0;
}
