/* Measures how Wine answers the Win32 calls the product relies on.
   One console program, one sub-command per call, in the forms the product
   uses (the "W" file, environment and process calls, the "A" registry
   calls); e2e/probe/measure.py prepares each situation and collects the
   answers.  Sub-commands may be chained in one process with "+" arguments.
   Every line printed is "key=value" pairs so the driver can parse it; paths
   and names are UTF-8.  Before each call the last error is set to 0xdead
   (57005), so a status the call left alone shows as that. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define UNTOUCHED 0xdead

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
static char *unhex(const char *h, size_t *len)
{
    size_t n = strlen(h) / 2, i;
    char *s = malloc(n + 1);
    for (i = 0; i < n; i++) {
        unsigned v;
        sscanf(h + 2 * i, "%2x", &v);
        s[i] = (char)v;
    }
    s[n] = 0;
    if (len) *len = n;
    return s;
}

static void puthex(const char *key, const unsigned char *p, size_t n)
{
    size_t i;
    printf(" %s=", key);
    for (i = 0; i < n; i++)
        printf("%02x", p[i]);
}

/* UTF-8 <-> UTF-16 for the "W" calls (arguments are UTF-8). */
static WCHAR *wide(const char *s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
    WCHAR *w = malloc(n * sizeof(WCHAR));
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w, n);
    return w;
}

static char *utf8(const WCHAR *w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
    char *s = malloc(n);
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, NULL, NULL);
    return s;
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

static void bool_status(BOOL ok)
{
    out("ok=%d status=%lu\n", ok ? 1 : 0, GetLastError());
}

static int cmd_find(const char *pattern)
{
    WIN32_FIND_DATAW fd;
    HANDLE h;
    SetLastError(UNTOUCHED);
    h = FindFirstFileW(wide(pattern), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        out("end=first status=%lu\n", GetLastError());
        return 0;
    }
    do
        out("name=%s attr=0x%lx\n", utf8(fd.cFileName), fd.dwFileAttributes);
    while (FindNextFileW(h, &fd));
    out("end=next status=%lu\n", GetLastError());
    FindClose(h);
    return 0;
}

static int cmd_attr(const char *path)
{
    DWORD a;
    SetLastError(UNTOUCHED);
    a = GetFileAttributesW(wide(path));
    out("attr=0x%lx status=%lu\n", a, GetLastError());
    return 0;
}

/* A file holding "1", made from the Windows side. */
static int cmd_mkfile(const char *path)
{
    DWORD n;
    HANDLE h = CreateFileW(wide(path), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        out("ok=0 status=%lu\n", GetLastError());
        return 0;
    }
    WriteFile(h, "1", 1, &n, NULL);
    CloseHandle(h);
    out("ok=1\n");
    return 0;
}

/* open PATH ACCESS SHARE DISPOSITION [FLAGS] [hold RELEASE] */
static int cmd_open(int argc, char **argv)
{
    HANDLE h;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    int hold = 5;
    if (argc > 5 && strcmp(argv[5], "hold")) {
        if (strstr(argv[5], "reparse")) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        hold = 6;
    }
    SetLastError(UNTOUCHED);
    h = CreateFileW(wide(argv[1]), access_of(argv[2]), share_of(argv[3]), NULL, disp_of(argv[4]), flags, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        out("ok=0 status=%lu\n", GetLastError());
        return 0;
    }
    out("ok=1 status=%lu\n", GetLastError());
    if (argc > hold + 1 && !strcmp(argv[hold], "hold")) {
        /* Hold the handle until the driver creates the release file. */
        WCHAR *release = wide(argv[hold + 1]);
        out("ready=1\n");
        while (GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES)
            Sleep(50);
    }
    CloseHandle(h);
    return 0;
}

/* How the log is put in place: a new file made under a fresh name, never
   through a link, moved onto the name while open, then written. */
static int cmd_movenew(const char *from, const char *to)
{
    DWORD n;
    BOOL moved;
    HANDLE h = CreateFileW(wide(from), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        out("created=0 status=%lu\n", GetLastError());
        return 0;
    }
    SetLastError(UNTOUCHED);
    moved = MoveFileExW(wide(from), wide(to), MOVEFILE_REPLACE_EXISTING);
    out("ok=%d status=%lu\n", moved ? 1 : 0, GetLastError());
    WriteFile(h, "2", 1, &n, NULL);
    CloseHandle(h);
    return 0;
}

/* Registry cases all live under one scratch key in the 32-bit view (the
   view a 32-bit process sees). */
#define RKEY "Software\\Probe"

static int cmd_regclear(void)
{
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, RKEY);
    out("cleared=1\n");
    return 0;
}

static int cmd_regkey(const char *path)
{
    HKEY k;
    LONG st = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL);
    if (st == 0) RegCloseKey(k);
    out("status=%ld\n", st);
    return 0;
}

/* regput KEY NAME TYPE HEX: the bytes exactly as given.  A non-zero byte
   follows them so RegSetValueExA does not count a terminator that happens
   to lie just past the data. */
static int cmd_regput(const char *path, const char *name, const char *type, const char *hex)
{
    HKEY k;
    size_t n;
    char *data = unhex(hex, &n);
    char *guarded = malloc(n + 2);
    LONG st;
    memcpy(guarded, data, n);
    guarded[n] = 'Z';
    guarded[n + 1] = 'Z';
    st = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL);
    if (st == 0) {
        st = RegSetValueExA(k, name, 0, strtoul(type, NULL, 10), (BYTE *)guarded, (DWORD)n);
        RegCloseKey(k);
    }
    out("status=%ld\n", st);
    return 0;
}

/* Opens a key for reading: its status ("regopen") or whether it exists. */
static int cmd_regopen(const char *path, int as_exists)
{
    HKEY k;
    LONG st = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k);
    if (st == 0) RegCloseKey(k);
    if (as_exists)
        out("exists=%d\n", st == 0);
    else
        out("status=%ld\n", st);
    return 0;
}

/* regquery KEY NAME CAPACITY|null: the buffer is filled with 0xAA and
   shown to four bytes past its end. */
static int cmd_regquery(const char *path, const char *name, const char *capacity)
{
    unsigned char buf[600];
    HKEY k;
    DWORD type = UNTOUCHED, cap = strcmp(capacity, "null") ? strtoul(capacity, NULL, 10) : 0, size = cap;
    LONG st = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k);
    if (st != 0) {
        out("open=%ld\n", st);
        return 0;
    }
    memset(buf, 0xAA, sizeof buf);
    st = RegQueryValueExA(k, name, NULL, &type, strcmp(capacity, "null") ? buf : NULL, &size);
    out("status=%ld type=%lu size=%lu", st, type, size);
    if (strcmp(capacity, "null"))
        puthex("buffer", buf, cap + 4);
    out("\n");
    RegCloseKey(k);
    return 0;
}

/* reggetvalue KEY NAME CAPACITY: RegGetValueA with any type, which opens
   and closes the key itself; the buffer as for regquery. */
static int cmd_reggetvalue(const char *path, const char *name, const char *capacity)
{
    unsigned char buf[600];
    DWORD type = UNTOUCHED, size = strtoul(capacity, NULL, 10);
    DWORD cap = size;
    memset(buf, 0xAA, sizeof buf);
    LONG st = RegGetValueA(HKEY_LOCAL_MACHINE, path, name, RRF_RT_ANY, &type, buf, &size);
    out("status=%ld type=%lu size=%lu", st, type, size);
    puthex("buffer", buf, cap + 4);
    out("\n");
    return 0;
}

/* regcreate KEY [volatile]: made with REG_OPTION_VOLATILE when asked. */
static int cmd_regcreate(const char *path, const char *options)
{
    HKEY k;
    DWORD disp = UNTOUCHED;
    DWORD volatile_ = options && !strcmp(options, "volatile") ? REG_OPTION_VOLATILE : 0;
    LONG st = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, volatile_, KEY_ALL_ACCESS, NULL, &k, &disp);
    if (st == 0) RegCloseKey(k);
    out("status=%ld disposition=%lu\n", st, disp);
    return 0;
}

static int cmd_regdelete(const char *path)
{
    out("status=%ld\n", RegDeleteKeyA(HKEY_LOCAL_MACHINE, path));
    return 0;
}

/* A DWORD written through a handle opened for reading only. */
static int cmd_regsetread(const char *path, const char *name)
{
    HKEY k;
    DWORD d = 1;
    LONG st = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k);
    if (st != 0) {
        out("open=%ld\n", st);
        return 0;
    }
    out("status=%ld\n", RegSetValueExA(k, name, 0, REG_DWORD, (BYTE *)&d, 4));
    RegCloseKey(k);
    return 0;
}

/* A key made by this 32-bit process, looked for in the 64-bit view. */
static int cmd_regview64(const char *path)
{
    HKEY k;
    LONG st = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &k);
    if (st == 0) RegCloseKey(k);
    out("status=%ld\n", st);
    return 0;
}

/* getenv NAME CAPACITY [set HEXVALUE]: the buffer is filled with '#';
   copied is the length of what was written, -1 when nothing was. */
static int cmd_getenv(int argc, char **argv)
{
    DWORD cap = strtoul(argv[2], NULL, 10), r, i;
    WCHAR *buf = malloc((cap + 16) * sizeof(WCHAR));
    WCHAR *name = wide(argv[1]);
    int copied = -1;
    if (argc > 4 && !strcmp(argv[3], "set"))
        SetEnvironmentVariableW(name, wide(unhex(argv[4], NULL)));
    for (i = 0; i < cap + 16; i++)
        buf[i] = '#';
    SetLastError(UNTOUCHED);
    r = GetEnvironmentVariableW(name, buf, cap);
    if (cap > 0 && buf[0] != '#') {
        for (copied = 0; (DWORD)copied < cap && buf[copied]; copied++)
            ;
    }
    out("ret=%lu status=%lu copied=%d\n", r, GetLastError(), copied);
    return 0;
}

/* CreateProcessA with an exact command line; prints the child's exit code. */
static int cmd_spawn(const char *app, const char *hexcmd, const char *cwd)
{
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    DWORD code = UNTOUCHED;
    char *cmd = unhex(hexcmd, NULL);
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    SetLastError(UNTOUCHED);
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

/* CreateProcessW as the product starts programs: a UTF-8 command line
   (hex), no application name, CREATE_NO_WINDOW. */
static int cmd_spawnw(const char *app, const char *hexcmd)
{
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    DWORD code = UNTOUCHED;
    WCHAR *cmd = wide(unhex(hexcmd, NULL));
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    SetLastError(UNTOUCHED);
    if (!CreateProcessW(strcmp(app, "-") ? wide(app) : NULL, cmd, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL,
                        &si, &pi)) {
        out("created=0 status=%lu\n", GetLastError());
        return 0;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    out("created=1 exit=%lu\n", code);
    return 0;
}

static int cmd_where(void)
{
    WCHAR b[MAX_PATH];
    const char *vars[] = {"TEMP", "TMP", "USERPROFILE", "ProgramFiles", "ProgramFiles(x86)",
                          "ProgramW6432", "SystemRoot", "windir", "USERNAME", NULL};
    int i;
    GetSystemDirectoryW(b, MAX_PATH);
    out("what=GetSystemDirectoryW value=%s\n", utf8(b));
    GetWindowsDirectoryW(b, MAX_PATH);
    out("what=GetWindowsDirectoryW value=%s\n", utf8(b));
    GetTempPathW(MAX_PATH, b);
    out("what=GetTempPathW value=%s\n", utf8(b));
    for (i = 0; vars[i]; i++) {
        DWORD r = GetEnvironmentVariableW(wide(vars[i]), b, MAX_PATH);
        out("what=env:%s value=%s\n", vars[i], r ? utf8(b) : "<unset>");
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

/* One sub-command: argv[0] is its name. */
static int run(int argc, char **argv)
{
    const char *c = argv[0];
    if (!strcmp(c, "find")) return cmd_find(argv[1]);
    if (!strcmp(c, "attr")) return cmd_attr(argv[1]);
    if (!strcmp(c, "setattr")) {
        SetLastError(UNTOUCHED);
        bool_status(SetFileAttributesW(wide(argv[1]), strtoul(argv[2], NULL, 16)));
        return 0;
    }
    if (!strcmp(c, "del")) { SetLastError(UNTOUCHED); bool_status(DeleteFileW(wide(argv[1]))); return 0; }
    if (!strcmp(c, "rmdir")) { SetLastError(UNTOUCHED); bool_status(RemoveDirectoryW(wide(argv[1]))); return 0; }
    if (!strcmp(c, "mkdir")) { SetLastError(UNTOUCHED); bool_status(CreateDirectoryW(wide(argv[1]), NULL)); return 0; }
    if (!strcmp(c, "mkfile")) return cmd_mkfile(argv[1]);
    if (!strcmp(c, "open")) return cmd_open(argc, argv);
    if (!strcmp(c, "movenew")) return cmd_movenew(argv[1], argv[2]);
    if (!strcmp(c, "regclear")) return cmd_regclear();
    if (!strcmp(c, "regkey")) return cmd_regkey(argv[1]);
    if (!strcmp(c, "regput")) return cmd_regput(argv[1], argv[2], argv[3], argv[4]);
    if (!strcmp(c, "regopen")) return cmd_regopen(argv[1], 0);
    if (!strcmp(c, "regexists")) return cmd_regopen(argv[1], 1);
    if (!strcmp(c, "regquery")) return cmd_regquery(argv[1], argv[2], argv[3]);
    if (!strcmp(c, "reggetvalue")) return cmd_reggetvalue(argv[1], argv[2], argv[3]);
    if (!strcmp(c, "regcreate")) return cmd_regcreate(argv[1], argc > 2 ? argv[2] : NULL);
    if (!strcmp(c, "regdelete")) return cmd_regdelete(argv[1]);
    if (!strcmp(c, "regsetread")) return cmd_regsetread(argv[1], argv[2]);
    if (!strcmp(c, "regview64")) return cmd_regview64(argv[1]);
    if (!strcmp(c, "getenv")) return cmd_getenv(argc, argv);
    if (!strcmp(c, "spawn")) return cmd_spawn(argv[1], argv[2], argc > 3 ? argv[3] : "-");
    if (!strcmp(c, "spawnw")) return cmd_spawnw(argv[1], argv[2]);
    if (!strcmp(c, "exit")) ExitProcess((UINT)strtol(argv[1], NULL, 10));
    if (!strcmp(c, "where")) return cmd_where();
    if (!strcmp(c, "acp")) return cmd_acp(argv[1]);
    fprintf(stderr, "unknown sub-command %s\n", c);
    return 2;
}

int main(int argc, char **argv)
{
    int start = 1, i;
    for (i = 1; i <= argc; i++) {
        if (i == argc || !strcmp(argv[i], "+")) {
            if (i > start && run(i - start, argv + start) != 0) return 2;
            start = i + 1;
        }
    }
    return 0;
}
