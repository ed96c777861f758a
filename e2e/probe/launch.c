/* Starts one program inside Wine exactly as the e2e harness asks, and reports
   its full 32-bit exit code (the Unix exit status of `wine` keeps only the
   low 8 bits).  Every argument is hex-encoded so no quoting layer between
   Python and CreateProcessA can change it; "-" stands for "none".

   launch.exe REPORT TIMEOUT_MS APP CMDLINE CWD [uNAME | sNAME=VALUE]...

   Texts are UTF-8 and the child is started with CreateProcessW, so that
   names the code page lacks reach it as they are; a command line given as
   "a" followed by hex is bytes in the code page, started with
   CreateProcessA (for tests of the byte-level command tail).

   The child gets this process's environment with the u/s edits applied
   (names compared case-insensitively, as Windows does) and inherits our
   standard handles, so redirected output reaches the Unix side.
   REPORT (a Windows path) receives one line:
     created=0 status=N | exit=N | timeout=1 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char *unhex(const char *h)
{
    size_t n, i;
    char *s;
    if (!strcmp(h, "-"))
        return NULL;
    n = strlen(h) / 2;
    s = malloc(n + 1);
    for (i = 0; i < n; i++) {
        unsigned v;
        sscanf(h + 2 * i, "%2x", &v);
        s[i] = (char)v;
    }
    s[n] = 0;
    return s;
}

static int same_name(const char *entry, const char *name)
{
    size_t n = strlen(name);
    /* Entries like "=C:=C:\x" keep their leading '='. */
    const char *eq = strchr(entry + 1, '=');
    return eq && (size_t)(eq - entry) == n && !_strnicmp(entry, name, n);
}

static char *build_env(int n, char **edits)
{
    char *src = GetEnvironmentStringsA(), *p, *blk, *w;
    char **names = calloc(n + 1, sizeof *names), **values = calloc(n + 1, sizeof *values);
    size_t cap = 1;
    int i;
    for (i = 0; i < n; i++) {
        char *eq = strchr(edits[i], '=');
        if (eq)
            *eq = 0;
        names[i] = unhex(edits[i] + 1);
        if (edits[i][0] == 's')
            values[i] = eq ? unhex(eq + 1) : NULL;
        if (!values[i] && edits[i][0] == 's')
            values[i] = "";
        cap += strlen(names[i]) + (values[i] ? strlen(values[i]) : 0) + 2;
    }
    for (p = src; *p; p += strlen(p) + 1)
        cap += strlen(p) + 1;
    w = blk = malloc(cap);
    for (p = src; *p; p += strlen(p) + 1) {
        int drop = 0;
        for (i = 0; i < n && !drop; i++)
            drop = same_name(p, names[i]);
        if (!drop) {
            strcpy(w, p);
            w += strlen(p) + 1;
        }
    }
    for (i = 0; i < n; i++)
        if (values[i])
            w += sprintf(w, "%s=%s", names[i], values[i]) + 1;
    *w = 0;
    FreeEnvironmentStringsA(src);
    return blk;
}

static WCHAR *wide(const char *utf8)
{
    int n;
    WCHAR *w;
    if (!utf8)
        return NULL;
    n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
    w = malloc(n * sizeof *w);
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w, n);
    return w;
}

static int same_name_w(const WCHAR *entry, const WCHAR *name)
{
    size_t n = wcslen(name);
    const WCHAR *eq = wcschr(entry + 1, L'=');
    return eq && (size_t)(eq - entry) == n && !_wcsnicmp(entry, name, n);
}

/* The same edits on the UTF-16 environment block. */
static WCHAR *build_env_w(int n, char **edits)
{
    WCHAR *src = GetEnvironmentStringsW(), *p, *blk, *w;
    WCHAR **names = calloc(n + 1, sizeof *names), **values = calloc(n + 1, sizeof *values);
    size_t cap = 1;
    int i;
    for (i = 0; i < n; i++) {
        char *copy = strdup(edits[i]), *eq = strchr(copy, '=');
        if (eq)
            *eq = 0;
        names[i] = wide(unhex(copy + 1));
        if (copy[0] == 's')
            values[i] = eq ? wide(unhex(eq + 1)) : NULL;
        if (!values[i] && copy[0] == 's')
            values[i] = L"";
        cap += wcslen(names[i]) + (values[i] ? wcslen(values[i]) : 0) + 2;
    }
    for (p = src; *p; p += wcslen(p) + 1)
        cap += wcslen(p) + 1;
    w = blk = malloc(cap * sizeof *w);
    for (p = src; *p; p += wcslen(p) + 1) {
        int drop = 0;
        for (i = 0; i < n && !drop; i++)
            drop = same_name_w(p, names[i]);
        if (!drop) {
            wcscpy(w, p);
            w += wcslen(p) + 1;
        }
    }
    for (i = 0; i < n; i++)
        if (values[i]) {
            wcscpy(w, names[i]);
            wcscat(w, L"=");
            wcscat(w, values[i]);
            w += wcslen(w) + 1;
        }
    *w = 0;
    FreeEnvironmentStringsW(src);
    return blk;
}

static void put_report(const char *path, const char *line)
{
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD n;
    if (h != INVALID_HANDLE_VALUE) {
        WriteFile(h, line, (DWORD)strlen(line), &n, NULL);
        CloseHandle(h);
    }
}

int main(int argc, char **argv)
{
    STARTUPINFOA si;
    STARTUPINFOW siw;
    PROCESS_INFORMATION pi;
    char line[64], *report, *app, *cmd, *cwd;
    BOOL created, bytes;
    DWORD code, timeout;
    HANDLE std[3];
    int i;

    if (argc < 6) {
        fprintf(stderr, "usage: launch REPORT TIMEOUT_MS APP CMDLINE CWD [uNAME|sNAME=VALUE]... (hex)\n");
        return 2;
    }
    report = unhex(argv[1]);
    timeout = strtoul(argv[2], NULL, 10);
    app = unhex(argv[3]);
    bytes = argv[4][0] == 'a';
    cmd = unhex(argv[4] + (bytes ? 1 : 0));
    cwd = unhex(argv[5]);

    std[0] = GetStdHandle(STD_INPUT_HANDLE);
    std[1] = GetStdHandle(STD_OUTPUT_HANDLE);
    std[2] = GetStdHandle(STD_ERROR_HANDLE);
    for (i = 0; i < 3; i++)
        if (std[i] && std[i] != INVALID_HANDLE_VALUE)
            SetHandleInformation(std[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = std[0];
    si.hStdOutput = std[1];
    si.hStdError = std[2];
    memset(&siw, 0, sizeof siw);
    siw.cb = sizeof siw;
    siw.dwFlags = STARTF_USESTDHANDLES;
    siw.hStdInput = std[0];
    siw.hStdOutput = std[1];
    siw.hStdError = std[2];

    if (bytes)
        created = CreateProcessA(app, cmd, NULL, NULL, TRUE, 0, build_env(argc - 6, argv + 6), cwd, &si, &pi);
    else
        created = CreateProcessW(wide(app), wide(cmd), NULL, NULL, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                 build_env_w(argc - 6, argv + 6), wide(cwd), &siw, &pi);
    if (!created) {
        snprintf(line, sizeof line, "created=0 status=%lu\n", GetLastError());
        put_report(report, line);
        return 100;
    }
    CloseHandle(pi.hThread);
    if (WaitForSingleObject(pi.hProcess, timeout ? timeout : INFINITE) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 0xDEAD);
        put_report(report, "timeout=1\n");
        return 101;
    }
    GetExitCodeProcess(pi.hProcess, &code);
    snprintf(line, sizeof line, "exit=%lu\n", code);
    put_report(report, line);
    return 0;
}
