/* Starts one program inside Wine exactly as the e2e harness asks, and reports
   its full 32-bit exit code (the Unix exit status of `wine` keeps only the
   low 8 bits).  Every argument is hex-encoded so no quoting layer between
   Python and CreateProcessA can change it; "-" stands for "none".

   launch.exe REPORT TIMEOUT_MS APP CMDLINE CWD [uNAME | sNAME=VALUE]...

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
    PROCESS_INFORMATION pi;
    char line[64], *report, *app, *cmd, *cwd, *env;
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
    cmd = unhex(argv[4]);
    cwd = unhex(argv[5]);
    env = build_env(argc - 6, argv + 6);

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

    if (!CreateProcessA(app, cmd, NULL, NULL, TRUE, 0, env, cwd, &si, &pi)) {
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
