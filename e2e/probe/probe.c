/* Measures how Wine answers the Win32 calls the product relies on.
   One console program, one sub-command per call; e2e/probe/measure.py
   prepares each situation and collects the answers.  Every line it prints
   is "key=value" pairs so the driver can parse it. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void out(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

/* Command lines and values are passed hex-encoded so that no quoting layer
   (wine's argv, mingw's parser) can alter them. */
static char *unhex(const char *h)
{
    size_t n = strlen(h) / 2, i;
    char *s = malloc(n + 1);
    for (i = 0; i < n; i++) {
        unsigned v;
        sscanf(h + 2 * i, "%2x", &v);
        s[i] = (char)v;
    }
    s[n] = 0;
    return s;
}

static void puthex(const char *key, const unsigned char *p, size_t n)
{
    size_t i;
    printf(" %s=", key);
    for (i = 0; i < n; i++)
        printf("%02x", p[i]);
}

static DWORD share_of(const char *s)
{
    DWORD m = 0;
    if (strchr(s, 'r')) m |= FILE_SHARE_READ;
    if (strchr(s, 'w')) m |= FILE_SHARE_WRITE;
    if (strchr(s, 'd')) m |= FILE_SHARE_DELETE;
    return m;
}

static DWORD access_of(const char *s)
{
    DWORD m = 0;
    if (strchr(s, 'r')) m |= GENERIC_READ;
    if (strchr(s, 'w')) m |= GENERIC_WRITE;
    if (strchr(s, 'd')) m |= DELETE;
    return m;
}

static DWORD disp_of(const char *s)
{
    if (!strcmp(s, "oe")) return OPEN_EXISTING;
    if (!strcmp(s, "ca")) return CREATE_ALWAYS;
    if (!strcmp(s, "cn")) return CREATE_NEW;
    if (!strcmp(s, "oa")) return OPEN_ALWAYS;
    return TRUNCATE_EXISTING;
}

static int cmd_find(const char *pattern)
{
    WIN32_FIND_DATAA fd;
    HANDLE h;
    SetLastError(0xdead);
    h = FindFirstFileA(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) {
        out("end=first status=%lu\n", GetLastError());
        return 0;
    }
    do
        out("name=%s attr=0x%lx\n", fd.cFileName, fd.dwFileAttributes);
    while (FindNextFileA(h, &fd));
    out("end=next status=%lu\n", GetLastError());
    FindClose(h);
    return 0;
}

static int cmd_open(int argc, char **argv)
{
    HANDLE h;
    SetLastError(0xdead);
    h = CreateFileA(argv[2], access_of(argv[3]), share_of(argv[4]), NULL,
                    disp_of(argv[5]), FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        out("ok=0 status=%lu\n", GetLastError());
        return 0;
    }
    out("ok=1 status=%lu\n", GetLastError());
    if (argc > 7) {
        /* Hold the handle until the driver creates the release file. */
        out("ready=1\n");
        while (GetFileAttributesA(argv[7]) == INVALID_FILE_ATTRIBUTES)
            Sleep(50);
    }
    CloseHandle(h);
    return 0;
}

static void bool_status(BOOL ok)
{
    out("ok=%d status=%lu\n", ok ? 1 : 0, ok ? 0 : GetLastError());
}

/* Registry cases all live under one scratch key in the 32-bit view. */
#define RKEY "Software\\PkgProbe"
static HKEY rcreate(const char *sub)
{
    HKEY k;
    char path[512];
    snprintf(path, sizeof path, RKEY "%s%s", *sub ? "\\" : "", sub);
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, NULL, &k, NULL);
    return k;
}

static void rquery(const char *label, HKEY k, const char *name, DWORD bufsize)
{
    unsigned char buf[512];
    DWORD type = 0xdead, size = bufsize;
    LONG st;
    memset(buf, 0xAA, sizeof buf);
    st = RegQueryValueExA(k, name, NULL, &type, buf, &size);
    out("case=%s status=%ld type=%lu size=%lu", label, st, type, size);
    puthex("head", buf, bufsize < 8 ? bufsize + 2 : 8);
    if (bufsize >= 2) {
        puthex("tail", buf + bufsize - 2, 4);
    }
    out("\n");
}

static int cmd_reg(void)
{
    HKEY k, sub;
    char s[200];
    LONG st;
    unsigned long long q = 0x1122334455667788ULL;
    DWORD d = 0x01020304;
    unsigned char bin[128], two[2] = {0x11, 0x22};

    RegDeleteTreeA(HKEY_LOCAL_MACHINE, RKEY); /* 32-bit view for a 32-bit process */
    k = rcreate("");
    memset(s, 'x', sizeof s);
    s[127] = 0;
    RegSetValueExA(k, "s127", 0, REG_SZ, (BYTE *)s, 128);
    s[127] = 'x';
    s[128] = 0;
    RegSetValueExA(k, "s128", 0, REG_SZ, (BYTE *)s, 129);
    /* The same string stored without its terminator, as some writers do. */
    RegSetValueExA(k, "s127noterm", 0, REG_SZ, (BYTE *)s, 127);
    RegSetValueExA(k, "s128noterm", 0, REG_SZ, (BYTE *)s, 128);
    memset(bin, 'b', sizeof bin);
    RegSetValueExA(k, "bin128", 0, REG_BINARY, bin, 128);
    RegSetValueExA(k, "dword", 0, REG_DWORD, (BYTE *)&d, 4);
    RegSetValueExA(k, "qword", 0, REG_QWORD, (BYTE *)&q, 8);
    RegSetValueExA(k, "bin2", 0, REG_BINARY, two, 2);
    RegSetValueExA(k, "empty", 0, REG_SZ, (BYTE *)"", 1);

    rquery("sz127_into128", k, "s127", 128);
    rquery("sz128_into128", k, "s128", 128);
    rquery("sz127noterm_into128", k, "s127noterm", 128);
    rquery("sz128noterm_into128", k, "s128noterm", 128);
    rquery("bin128_into128", k, "bin128", 128);
    rquery("dword_into4", k, "dword", 4);
    rquery("qword_into4", k, "qword", 4);
    rquery("bin2_into4", k, "bin2", 4);
    rquery("empty_sz_into128", k, "empty", 128);
    rquery("missing_value", k, "nope", 128);
    {
        DWORD type, size = 0;
        st = RegQueryValueExA(k, "s128", NULL, &type, NULL, &size);
        out("case=sz128_size_only status=%ld size=%lu\n", st, size);
    }

    /* Key names: case-insensitive? */
    sub = rcreate("MixedCase");
    RegCloseKey(sub);
    st = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\pkgprobe\\MIXEDCASE", 0, KEY_READ | KEY_WOW64_32KEY, &sub);
    out("case=open_other_case status=%ld\n", st);
    if (st == 0) RegCloseKey(sub);
    st = RegQueryValueExA(k, "S127", NULL, NULL, NULL, NULL);
    out("case=value_name_other_case status=%ld\n", st);

    /* RegDeleteKeyA on a key that has subkeys. */
    sub = rcreate("Parent\\Child");
    RegCloseKey(sub);
    st = RegDeleteKeyA(k, "Parent");
    out("case=delete_key_with_subkeys status=%ld\n", st);
    st = RegOpenKeyExA(k, "Parent\\Child", 0, KEY_READ, &sub);
    out("case=child_after_failed_delete status=%ld\n", st);
    if (st == 0) RegCloseKey(sub);
    st = RegDeleteKeyA(k, "Parent\\Child");
    out("case=delete_leaf status=%ld\n", st);
    st = RegDeleteKeyA(k, "Nope");
    out("case=delete_missing status=%ld\n", st);

    /* RegCreateKeyExA where the parent is missing. */
    {
        DWORD disp = 0;
        st = RegCreateKeyExA(k, "A1\\B1\\C1", 0, NULL, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, NULL, &sub, &disp);
        out("case=create_missing_parents status=%ld disposition=%lu\n", st, disp);
        if (st == 0) RegCloseKey(sub);
        st = RegOpenKeyExA(k, "A1\\B1", 0, KEY_READ, &sub);
        out("case=intermediate_exists status=%ld\n", st);
        if (st == 0) RegCloseKey(sub);
    }

    /* Does the 32-bit view differ from the 64-bit one for Software? */
    st = RegOpenKeyExA(HKEY_LOCAL_MACHINE, RKEY, 0, KEY_READ | KEY_WOW64_64KEY, &sub);
    out("case=scratch_key_in_64_view status=%ld\n", st);
    if (st == 0) RegCloseKey(sub);

    RegCloseKey(k);
    st = RegDeleteTreeA(HKEY_LOCAL_MACHINE, RKEY);
    out("case=delete_tree status=%ld\n", st);
    return 0;
}

static int cmd_getenv(const char *name, DWORD bufsize)
{
    char *buf = malloc(bufsize + 16);
    DWORD r;
    memset(buf, '#', bufsize + 16);
    SetLastError(0xdead);
    r = GetEnvironmentVariableA(name, buf, bufsize);
    out("ret=%lu status=%lu buffer_touched=%d", r, GetLastError(), buf[0] != '#');
    out(" strlen=%d\n", r < bufsize && buf[0] != '#' ? (int)strlen(buf) : -1);
    return 0;
}

static int cmd_setenv_empty(void)
{
    char buf[16];
    DWORD r;
    BOOL ok = SetEnvironmentVariableA("PROBE_EMPTY_SET", "");
    SetLastError(0xdead);
    r = GetEnvironmentVariableA("PROBE_EMPTY_SET", buf, sizeof buf);
    out("set_ok=%d ret=%lu status=%lu\n", ok, r, GetLastError());
    return 0;
}

/* CreateProcessA with an exact command line; prints the child's exit code. */
static int cmd_spawn(const char *app, const char *hexcmd, const char *cwd)
{
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    DWORD code = 0xdead;
    char *cmd = unhex(hexcmd);
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    SetLastError(0xdead);
    if (!CreateProcessA(strcmp(app, "-") ? app : NULL, cmd, NULL, NULL, TRUE, 0, NULL,
                        strcmp(cwd, "-") ? cwd : NULL, &si, &pi)) {
        out("created=0 status=%lu\n", GetLastError());
        return 0;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    out("created=1 exit=%lu exit_signed=%ld\n", code, (long)code);
    return 0;
}

static int cmd_where(void)
{
    char b[MAX_PATH];
    const char *vars[] = {"TEMP", "TMP", "USERPROFILE", "ProgramFiles", "ProgramFiles(x86)",
                          "ProgramW6432", "SystemRoot", "windir", "USERNAME", NULL};
    int i;
    GetSystemDirectoryA(b, sizeof b);
    out("what=GetSystemDirectoryA value=%s\n", b);
    GetWindowsDirectoryA(b, sizeof b);
    out("what=GetWindowsDirectoryA value=%s\n", b);
    GetTempPathA(sizeof b, b);
    out("what=GetTempPathA value=%s\n", b);
    for (i = 0; vars[i]; i++) {
        DWORD r = GetEnvironmentVariableA(vars[i], b, sizeof b);
        out("what=env:%s value=%s\n", vars[i], r ? b : "<unset>");
    }
    return 0;
}

/* How WideCharToMultiByte(CP_ACP, 0, ...) renders each UTF-16 unit given
   in hex (4 digits each): the bytes, and whether the default character
   stood in for it. */
static int cmd_acp(const char *units)
{
    size_t i;
    for (i = 0; units[i] && units[i + 1] && units[i + 2] && units[i + 3]; i += 4) {
        WCHAR w[2] = {0, 0};
        unsigned v;
        char bytes[8];
        BOOL used = FALSE;
        int n;
        sscanf(units + i, "%4x", &v);
        w[0] = (WCHAR)v;
        n = WideCharToMultiByte(CP_ACP, 0, w, 1, bytes, sizeof bytes, NULL, &used);
        out("acp=%u char=U+%04X", GetACP(), v);
        puthex("bytes", (const unsigned char *)bytes, n > 0 ? (size_t)n : 0);
        out(" default=%d\n", used ? 1 : 0);
    }
    return 0;
}

int main(int argc, char **argv)
{
    const char *c = argc > 1 ? argv[1] : "";
    if (!strcmp(c, "find")) return cmd_find(argv[2]);
    if (!strcmp(c, "attr")) {
        DWORD a;
        SetLastError(0xdead);
        a = GetFileAttributesA(argv[2]);
        out("attr=0x%lx status=%lu\n", a, a == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0);
        return 0;
    }
    if (!strcmp(c, "setattr")) { bool_status(SetFileAttributesA(argv[2], strtoul(argv[3], NULL, 16))); return 0; }
    if (!strcmp(c, "del")) { bool_status(DeleteFileA(argv[2])); return 0; }
    if (!strcmp(c, "rmdir")) { bool_status(RemoveDirectoryA(argv[2])); return 0; }
    if (!strcmp(c, "mkdir")) { bool_status(CreateDirectoryA(argv[2], NULL)); return 0; }
    if (!strcmp(c, "open")) return cmd_open(argc, argv);
    if (!strcmp(c, "reg")) return cmd_reg();
    if (!strcmp(c, "getenv")) return cmd_getenv(argv[2], strtoul(argv[3], NULL, 10));
    if (!strcmp(c, "setenv-empty")) return cmd_setenv_empty();
    if (!strcmp(c, "spawn")) return cmd_spawn(argv[2], argv[3], argc > 4 ? argv[4] : "-");
    if (!strcmp(c, "exit")) ExitProcess((UINT)strtol(argv[2], NULL, 10));
    if (!strcmp(c, "where")) return cmd_where();
    if (!strcmp(c, "acp")) return cmd_acp(argv[2]);
    fprintf(stderr, "usage: probe find|attr|setattr|del|rmdir|mkdir|open|reg|getenv|setenv-empty|spawn|exit|where|acp\n");
    return 2;
}
