// Stand-in for the new package's setup program, for the Wine end-to-end suite.
//
// The tool under test gives it nothing but /v"NAME=1" switches, so it is
// steered by a text file beside its own exe, "<own path>.mode" (one
// directive a line, "#" starts a comment, a missing file means "exit 0"):
//   exit <code>       end with this code (decimal, negative, or 0x hex)
//   wait <file>       before ending, wait until this file exists
//   wait_max <ms>     give up waiting after this long (default 300000), end 1460
//   msi <file>        run msiexec /i <file> <the /v contents> /qn, end with its code
// Relative paths are taken from the exe's folder.  Every start appends one
// line to "<own path>.record.txt", before any waiting:
//   module=<own path> TAB cmdline=<GetCommandLineW> [TAB msiexec=<command>] CRLF
// Texts are UTF-8 inside, and every name reaches the system through the "W"
// calls, so the stand-in works from folders the code page cannot name.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "directive.h"

enum { TEXT_MAX = 8192 };

struct Mode {
    DWORD exit_code;
    DWORD wait_max_ms;
    char wait_path[3 * MAX_PATH];
    char msi_path[3 * MAX_PATH];
};

static char g_self[3 * MAX_PATH];
static char g_folder[3 * MAX_PATH];

// UTF-8 of a UTF-16 text, and back; each call its own buffer.
static void utf8(const WCHAR *text, char *out, int cap)
{
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, cap, NULL, NULL) == 0)
        out[0] = 0;
}

static WCHAR *wide(const char *text)
{
    WCHAR *out = (WCHAR *)malloc(2 * TEXT_MAX * sizeof(WCHAR));
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, out, 2 * TEXT_MAX) == 0)
        out[0] = 0;
    return out;
}

// Bounded append; false (and the text left as it was) when it does not fit.
static bool append(char *dst, size_t cap, const char *src, size_t n)
{
    size_t len = strlen(dst);
    if (len + n + 1 > cap)
        return false;
    memcpy(dst + len, src, n);
    dst[len + n] = 0;
    return true;
}

static bool appends(char *dst, size_t cap, const char *src)
{
    return append(dst, cap, src, strlen(src));
}

static bool resolve(char *out, const char *value)
{
    bool absolute = (value[0] && value[1] == ':') || (value[0] == '\\' && value[1] == '\\');
    int n = absolute ? snprintf(out, 3 * MAX_PATH, "%s", value)
                     : snprintf(out, 3 * MAX_PATH, "%s\\%s", g_folder, value);
    return n > 0 && n < 3 * MAX_PATH;
}

static DWORD parse_code(const char *s)
{
    if (s[0] == '-')
        return (DWORD)strtol(s, NULL, 10);
    return (DWORD)strtoul(s, NULL, 0);
}

static void read_mode(Mode *mode)
{
    char path[3 * MAX_PATH], text[TEXT_MAX];
    mode->exit_code = 0;
    mode->wait_max_ms = 300000;
    mode->wait_path[0] = 0;
    mode->msi_path[0] = 0;
    if (snprintf(path, sizeof path, "%s.mode", g_self) >= (int)sizeof path)
        return;
    HANDLE h = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD got = 0;
    if (!ReadFile(h, text, sizeof text - 1, &got, NULL))
        got = 0;
    CloseHandle(h);
    text[got] = 0;

    for (char *line = strtok(text, "\r\n"); line; line = strtok(NULL, "\r\n")) {
        while (*line == ' ' || *line == '\t')
            line++;
        if (*line == 0 || *line == '#')
            continue;
        char *value = split_directive(line);

        if (strcmp(line, "exit") == 0)
            mode->exit_code = parse_code(value);
        else if (strcmp(line, "wait") == 0 && !resolve(mode->wait_path, value))
            mode->wait_path[0] = 0;
        else if (strcmp(line, "wait_max") == 0)
            mode->wait_max_ms = strtoul(value, NULL, 0);
        else if (strcmp(line, "msi") == 0 && !resolve(mode->msi_path, value))
            mode->msi_path[0] = 0;
    }
}

// Skips the program token, quoted or not, the way the platform's parser does.
static const char *skip_program(const char *p)
{
    if (*p == '"') {
        p++;
        while (*p && *p != '"')
            p++;
        if (*p)
            p++;
    } else {
        while (*p && *p != ' ' && *p != '\t')
            p++;
    }
    return p;
}

// Appends the contents of every /v switch, each after a space.  A quoted
// switch runs to its closing quote; \" inside it stands for a quote.
static bool collect_properties(const char *p, char *out, size_t cap)
{
    p = skip_program(p);
    while (*p) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        bool is_v = (p[0] == '/' || p[0] == '-') && (p[1] == 'v' || p[1] == 'V');
        if (is_v)
            p += 2;
        if (is_v && !appends(out, cap, " "))
            return false;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (p[0] == '\\' && p[1] == '"') {
                if (is_v && !append(out, cap, "\"", 1))
                    return false;
                p += 2;
                continue;
            }
            if (*p == '"')
                quoted = !quoted;
            else if (is_v && !append(out, cap, p, 1))
                return false;
            p++;
        }
    }
    return true;
}

static void record(const char *cmdline, const char *msiexec)
{
    char path[3 * MAX_PATH];
    static char line[3 * TEXT_MAX];
    if (snprintf(path, sizeof path, "%s.record.txt", g_self) >= (int)sizeof path)
        return;
    int n = msiexec[0]
        ? snprintf(line, sizeof line, "module=%s\tcmdline=%s\tmsiexec=%s\r\n", g_self, cmdline, msiexec)
        : snprintf(line, sizeof line, "module=%s\tcmdline=%s\r\n", g_self, cmdline);
    if (n < 0 || n >= (int)sizeof line)
        return;
    HANDLE h = CreateFileW(wide(path), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(h, line, (DWORD)n, &written, NULL);
    CloseHandle(h);
}

// true when the file appeared, false when the time ran out.
static bool wait_for(const char *path, DWORD max_ms)
{
    DWORD start = GetTickCount();
    WCHAR *name = wide(path);
    while (GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start >= max_ms)
            return false;
        Sleep(20);
    }
    return true;
}

static DWORD run(char *cmdline)
{
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessW(NULL, wide(cmdline), NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi))
        return GetLastError();
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(pi.hProcess, &code))
        code = GetLastError();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

int main()
{
    WCHAR self[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return (int)ERROR_INSUFFICIENT_BUFFER;
    utf8(self, g_self, sizeof g_self);
    strcpy(g_folder, g_self);
    char *slash = strrchr(g_folder, '\\');
    if (slash)
        *slash = 0;

    Mode mode;
    read_mode(&mode);

    static char cmdline[TEXT_MAX];
    utf8(GetCommandLineW(), cmdline, sizeof cmdline);
    static char msiexec[2 * TEXT_MAX];
    msiexec[0] = 0;
    if (mode.msi_path[0]) {
        WCHAR system[MAX_PATH];
        char sysdir[3 * MAX_PATH];
        UINT len = GetSystemDirectoryW(system, MAX_PATH);
        if (len == 0 || len >= MAX_PATH)
            return (int)GetLastError();
        utf8(system, sysdir, sizeof sysdir);
        snprintf(msiexec, sizeof msiexec, "\"%s\\msiexec.exe\" /i \"%s\"", sysdir, mode.msi_path);
        if (!collect_properties(cmdline, msiexec, sizeof msiexec) || !appends(msiexec, sizeof msiexec, " /qn")) {
            record(cmdline, "");
            return (int)ERROR_INSUFFICIENT_BUFFER;
        }
    }
    record(cmdline, msiexec);

    if (mode.wait_path[0] && !wait_for(mode.wait_path, mode.wait_max_ms))
        return (int)ERROR_TIMEOUT;
    if (msiexec[0])
        return (int)run(msiexec);
    return (int)mode.exit_code;
}
