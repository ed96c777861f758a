// pkgmend-qualify: runs every journey folder (journeys/README.md) on the
// Windows it runs on, with the real registry (the 32-bit view, as pkgmend
// sees it), the real Windows Installer and the real file system; compares
// the log and the machine afterwards with the folder; takes off again what
// it put on; writes a JUnit XML report and one line per journey.
//
//   pkgmend-qualify.exe --this-machine-is-disposable [--report FILE] [--journeys DIR] [NAME...]
//
// Exit code 0 when every journey passed, 1 when one failed, 2 when it did
// not start. It changes the machine: an administrator runs it on a machine
// that is thrown away afterwards (docs/qualify.md).
#define _WIN32_WINNT 0x0601  // RegDeleteTreeW, GetTickCount64
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "journey_reader.h"

// ---------------------------------------------------------------- text

typedef struct {
    WCHAR *p;
    size_t n, cap;
} Str;

static void s_addn(Str *s, const WCHAR *t, size_t n)
{
    if (s->n + n + 1 > s->cap) {
        s->cap = (s->n + n + 1) * 2;
        s->p = realloc(s->p, s->cap * sizeof(WCHAR));
        if (!s->p)
            ExitProcess(3);
    }
    memcpy(s->p + s->n, t, n * sizeof(WCHAR));
    s->n += n;
    s->p[s->n] = 0;
}

static void s_add(Str *s, const WCHAR *t) { s_addn(s, t, wcslen(t)); }
static void s_addc(Str *s, WCHAR c) { s_addn(s, &c, 1); }
static void s_clear(Str *s) { s->n = 0; if (s->p) s->p[0] = 0; }
static void s_free(Str *s) { free(s->p); s->p = NULL; s->n = s->cap = 0; }
static const WCHAR *s_c(Str *s) { if (!s->p) s_addn(s, L"", 0); return s->p; }

static void s_printf(Str *s, const WCHAR *format, ...)
{
    WCHAR buffer[2048];
    va_list args;
    va_start(args, format);
    _vsnwprintf(buffer, 2047, format, args);
    va_end(args);
    buffer[2047] = 0;
    s_add(s, buffer);
}

// A list of texts (lines, paths).
typedef struct {
    WCHAR **items;
    size_t n, cap;
} List;

static void l_add(List *l, const WCHAR *t)
{
    if (l->n == l->cap) {
        l->cap = l->cap ? l->cap * 2 : 16;
        l->items = realloc(l->items, l->cap * sizeof(WCHAR *));
        if (!l->items)
            ExitProcess(3);
    }
    l->items[l->n++] = _wcsdup(t);
}

static void l_free(List *l)
{
    for (size_t i = 0; i < l->n; i++)
        free(l->items[i]);
    free(l->items);
    l->items = NULL;
    l->n = l->cap = 0;
}

static int starts(const WCHAR *text, const WCHAR *head) { return wcsncmp(text, head, wcslen(head)) == 0; }

// ---------------------------------------------------------------- output

static void out_text(HANDLE h, const WCHAR *text)
{
    DWORD mode, done;
    if (GetConsoleMode(h, &mode)) {
        WriteConsoleW(h, text, (DWORD)wcslen(text), &done, NULL);
        return;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *bytes = malloc(n);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, n, NULL, NULL);
    WriteFile(h, bytes, n - 1, &done, NULL);
    free(bytes);
}

static void say(const WCHAR *text) { out_text(GetStdHandle(STD_OUTPUT_HANDLE), text); }
static void complain(const WCHAR *text) { out_text(GetStdHandle(STD_ERROR_HANDLE), text); }

// ---------------------------------------------------------------- files

// A file's bytes (NUL-terminated); NULL when it cannot be read.
static char *read_bytes(const WCHAR *path, DWORD *size)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return NULL;
    DWORD length = GetFileSize(h, NULL), got = 0;
    char *data = malloc(length + 1);
    if (!ReadFile(h, data, length, &got, NULL))
        got = 0;
    CloseHandle(h);
    data[got] = 0;
    *size = got;
    return data;
}

// A UTF-8 file as text; `missing` when it is not there.
static int read_text(const WCHAR *path, Str *text)
{
    DWORD size;
    char *data = read_bytes(path, &size);
    s_clear(text);
    if (!data)
        return 0;
    const char *start = data;
    if (size >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0)
        start += 3, size -= 3;
    int n = MultiByteToWideChar(CP_UTF8, 0, start, (int)size, NULL, 0);
    WCHAR *wide = malloc((n + 1) * sizeof(WCHAR));
    MultiByteToWideChar(CP_UTF8, 0, start, (int)size, wide, n);
    s_addn(text, wide, n);
    free(wide);
    free(data);
    return 1;
}

// The lines of a text, without their ends (LF or CR LF).
static void split_lines(const WCHAR *text, List *lines)
{
    Str line = {0};
    for (const WCHAR *p = text; *p; p++) {
        if (*p == L'\n') {
            if (line.n && line.p[line.n - 1] == L'\r')
                line.p[--line.n] = 0;
            l_add(lines, s_c(&line));
            s_clear(&line);
        } else {
            s_addc(&line, *p);
        }
    }
    if (line.n)
        l_add(lines, s_c(&line));
    s_free(&line);
}

static int write_file(const WCHAR *path, const char *data)
{
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    DWORD done;
    BOOL ok = WriteFile(h, data, (DWORD)strlen(data), &done, NULL);
    CloseHandle(h);
    return ok;
}

static int exists(const WCHAR *path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// What the journey will have put on: keys and paths that were not there.
static List g_new_paths, g_reg_keys;

// The folders of `path` that are missing.
static int make_parents(const WCHAR *path)
{
    Str part = {0};
    int ok = 1;
    for (const WCHAR *p = path; *p; p++) {
        if (*p == L'\\' && part.n > 2 && exists(s_c(&part)) == 0) {
            if (!CreateDirectoryW(s_c(&part), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
                ok = 0;
                break;
            }
        }
        s_addc(&part, *p);
    }
    s_free(&part);
    return ok;
}

static int make_dir(const WCHAR *path)
{
    Str withSlash = {0};
    s_add(&withSlash, path);
    s_addc(&withSlash, L'\\');
    int ok = make_parents(s_c(&withSlash));
    s_free(&withSlash);
    return ok;
}

// A folder and everything in it.
static void delete_tree(const WCHAR *path)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(path))
            RemoveDirectoryW(path);
        return;
    }
    Str pattern = {0};
    s_printf(&pattern, L"%ls\\*", path);
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(s_c(&pattern), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
                continue;
            Str child = {0};
            s_printf(&child, L"%ls\\%ls", path, found.cFileName);
            delete_tree(s_c(&child));
            s_free(&child);
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    s_free(&pattern);
    RemoveDirectoryW(path);
}

// ---------------------------------------------------------------- processes

static HANDLE g_nul;

// Runs a command line and waits for it; FALSE when it cannot start.
static int run_wait(const WCHAR *commandLine, const WCHAR *folder, DWORD *code, Str *problems)
{
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    // Its standard handles go nowhere: only this program's lines reach our output.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = g_nul;
    WCHAR *line = _wcsdup(commandLine);
    BOOL started = CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, folder, &si, &pi);
    DWORD error = GetLastError();
    free(line);
    if (!started) {
        s_printf(problems, L"cannot start %ls (error %lu%ls)\n", commandLine, error,
                 error == 740 /* elevation required */ ? L": run this program as administrator" : L"");
        return 0;
    }
    // A journey's programs end within seconds; half an hour is a hang.
    if (WaitForSingleObject(pi.hProcess, 30 * 60 * 1000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1460);
        s_printf(problems, L"%ls did not end within 30 minutes\n", commandLine);
    }
    GetExitCodeProcess(pi.hProcess, code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 1;
}

// ---------------------------------------------------------------- places

static WCHAR g_kit[MAX_PATH], g_work[MAX_PATH], g_system[MAX_PATH], g_program_files[MAX_PATH], g_temp[MAX_PATH],
    g_log[MAX_PATH];
static Str g_tool;
// The placeholders' values, as the journey reader takes them.
static JText g_program_files_utf8, g_system_utf8, g_temp_utf8, g_work_utf8;

// ---------------------------------------------------------------- registry (32-bit view)

static void delete_key(const WCHAR *key)
{
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &h) != ERROR_SUCCESS)
        return;
    RegDeleteTreeW(h, NULL);
    RegCloseKey(h);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY, 0);
}

// The text between the quotes at *p (== '"'), unescaped; *p moves past it.
// ---------------------------------------------------------------- one journey

static void kit_path(Str *out, const WCHAR *rel)
{
    s_clear(out);
    s_printf(out, L"%ls\\%ls", g_kit, rel);
}

// ---------------------------------------------------------------- Windows Installer

// Held by Windows Installer while an installation runs.
static const WCHAR kInstallerMutex[] = L"Global\\_MSIExecute";
// As pkgmend's default InstallerWaitSeconds: how long a busy Windows Installer is waited for.
static const DWORD kInstallerWaitSeconds = 600;

typedef struct {
    LONG CurrentCount;
    BOOLEAN OwnedByCaller;
    BOOLEAN AbandonedState;
} MutantBasicInformation;
typedef LONG(WINAPI *NtQueryMutantFn)(HANDLE, int, void *, ULONG, ULONG *);

// Whether another installation holds Windows Installer's mutex. Read
// without taking it where ntdll allows, so the kit never holds it itself.
static int installer_busy(void)
{
    // MUTANT_QUERY_STATE (also MUTEX_MODIFY_STATE, for the fallback's release).
    HANDLE h = OpenMutexW(SYNCHRONIZE | 0x0001, FALSE, kInstallerMutex);
    if (!h)
        return 0;  // no installation since the machine started
    int busy;
    NtQueryMutantFn query = (NtQueryMutantFn)(void *)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryMutant");
    MutantBasicInformation info;
    if (query && query(h, 0 /* MutantBasicInformation */, &info, sizeof info, NULL) >= 0) {
        busy = info.CurrentCount <= 0;
    } else {
        DWORD wait = WaitForSingleObject(h, 0);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
            ReleaseMutex(h);
        busy = wait == WAIT_TIMEOUT;
    }
    CloseHandle(h);
    return busy;
}

// Where each msiexec call's verbose log goes: beside the report.
static Str g_msi_logs;
static const WCHAR *g_msi_tag = L"kit";
static unsigned g_msi_count;

// msiexec with /norestart (quiet, it would otherwise restart the machine
// itself) and a verbose log of its own. A busy Windows Installer (its
// mutex held, or 1618) is waited for up to kInstallerWaitSeconds, as
// pkgmend waits. FALSE when it cannot start; *code is msiexec's.
static int msiexec(const WCHAR *arguments, const WCHAR *what, DWORD *code, Str *problems)
{
    Str line = {0}, log = {0};
    s_printf(&log, L"%ls\\%ls.%u.%ls.log", s_c(&g_msi_logs), g_msi_tag, ++g_msi_count, what);
    s_printf(&line, L"\"%ls\\msiexec.exe\" %ls /norestart /l*v \"%ls\"", g_system, arguments, s_c(&log));
    ULONGLONG deadline = GetTickCount64() + kInstallerWaitSeconds * 1000ULL;
    int said = 0, started;
    for (;;) {
        while (installer_busy() && GetTickCount64() < deadline) {
            if (!said++)
                say(L"Windows Installer is busy with another installation, waiting up to 600 s\n");
            Sleep(1000);
        }
        started = run_wait(s_c(&line), NULL, code, problems);
        if (!started || *code != ERROR_INSTALL_ALREADY_RUNNING || GetTickCount64() >= deadline)
            break;
        if (!said++)
            say(L"Windows Installer is busy with another installation, waiting up to 600 s\n");
        Sleep(1000);
    }
    if (started && *code == ERROR_INSTALL_ALREADY_RUNNING)
        s_printf(problems, L"Windows Installer stayed busy with another installation for %lu s: msiexec %ls ended with 1618\n",
                 kInstallerWaitSeconds, arguments);
    s_free(&line);
    s_free(&log);
    return started;
}

static int key_exists(const WCHAR *key)
{
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_32KEY, &h) != ERROR_SUCCESS)
        return 0;
    RegCloseKey(h);
    return 1;
}

// ---------------------------------------------------------------- the machine's side of a journey

// The journey reader (journey_reader.h) works in UTF-8; this program in UTF-16.
static void to_wide(const char *text, Str *out)
{
    s_clear(out);
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    WCHAR *wide = malloc((n + 1) * sizeof(WCHAR));
    if (!wide)
        ExitProcess(3);
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, n);
    s_add(out, n > 0 ? wide : L"");
    free(wide);
}

static void to_utf8(const WCHAR *text, JText *out)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *bytes = malloc(n + 1);
    if (!bytes)
        ExitProcess(3);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, n, NULL, NULL);
    jt_add(out, n > 0 ? bytes : "");
    free(bytes);
}

// What this program's own steps found, passed on to the reader's problems.
static void pass_on(Str *found, JText *problems)
{
    if (found->n)
        to_utf8(s_c(found), problems);
    s_free(found);
}

// The folder of the journey being played.
static const WCHAR *g_folder;

static char *op_read(void *self, const char *file, size_t *size)
{
    (void)self;
    Str path = {0}, name = {0};
    to_wide(file, &name);
    s_printf(&path, L"%ls\\%ls", g_folder, s_c(&name));
    DWORD got = 0;
    char *data = read_bytes(s_c(&path), &got);
    *size = got;
    s_free(&path);
    s_free(&name);
    return data;
}

static void op_install(void *self, const char *package, const char *properties, JText *problems)
{
    (void)self;
    Str a = {0}, pk = {0}, props = {0}, found = {0};
    to_wide(package, &pk);
    to_wide(properties, &props);
    s_printf(&a, L"/i \"%ls\\packages\\%ls\" /qn %ls", g_kit, s_c(&pk), s_c(&props));
    DWORD code = 0;
    if (msiexec(s_c(&a), L"install", &code, &found) && code != 0 && code != ERROR_INSTALL_ALREADY_RUNNING)
        s_printf(&found, L"msiexec %ls ended with %lu\n", s_c(&a), code);
    pass_on(&found, problems);
    s_free(&a);
    s_free(&pk);
    s_free(&props);
}

static void op_make_file(void *self, const char *path, JText *problems)
{
    (void)self;
    Str p = {0}, found = {0};
    to_wide(path, &p);
    if (!make_parents(s_c(&p)) || !write_file(s_c(&p), "made by the journey\r\n"))
        s_printf(&found, L"cannot make %ls (error %lu)\n", s_c(&p), GetLastError());
    pass_on(&found, problems);
    s_free(&p);
}

static void op_place_tool(void *self, const char *folder, JText *problems)
{
    (void)self;
    Str a = {0}, b = {0}, tool = {0}, found = {0};
    to_wide(folder, &tool);
    kit_path(&a, L"pkgmend.exe");
    s_printf(&b, L"%ls\\pkgmend.exe", s_c(&tool));
    if (!make_dir(s_c(&tool)) || !CopyFileW(s_c(&a), s_c(&b), FALSE))
        s_printf(&found, L"cannot place pkgmend.exe in %ls (error %lu)\n", s_c(&tool), GetLastError());
    pass_on(&found, problems);
    s_free(&a);
    s_free(&b);
    s_free(&tool);
}

static void op_place_setup(void *self, const char *folder, const char *name, JText *problems)
{
    (void)self;
    Str a = {0}, b = {0}, tool = {0}, setup = {0}, found = {0};
    to_wide(folder, &tool);
    to_wide(name, &setup);
    // As a file copied from a share looks: a plain archive file.
    static const WCHAR *const parts[][2] = {{L"helpers\\setup_standin.exe", NULL}, {L"packages\\new.msi", L"new.msi"}};
    for (int k = 0; k < 2; k++) {
        kit_path(&a, parts[k][0]);
        s_clear(&b);
        s_printf(&b, L"%ls\\%ls", s_c(&tool), parts[k][1] ? parts[k][1] : s_c(&setup));
        if (!CopyFileW(s_c(&a), s_c(&b), FALSE) || !SetFileAttributesW(s_c(&b), FILE_ATTRIBUTE_ARCHIVE))
            s_printf(&found, L"cannot copy %ls to %ls (error %lu)\n", s_c(&a), s_c(&b), GetLastError());
    }
    s_clear(&b);
    s_printf(&b, L"%ls\\%ls.mode", s_c(&tool), s_c(&setup));
    write_file(s_c(&b), "msi new.msi\r\n");
    pass_on(&found, problems);
    s_free(&a);
    s_free(&b);
    s_free(&tool);
    s_free(&setup);
}

static void op_set_key(void *self, const char *key, int remove, JText *problems)
{
    (void)self;
    Str k = {0}, found = {0};
    to_wide(key, &k);
    HKEY h;
    if (remove)
        delete_key(s_c(&k));
    else if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, s_c(&k), 0, NULL, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, NULL, &h,
                             NULL) != ERROR_SUCCESS)
        s_printf(&found, L"cannot make the key %ls\n", s_c(&k));
    else
        RegCloseKey(h);
    pass_on(&found, problems);
    s_free(&k);
}

static void op_set_value(void *self, const char *key, const char *name, const JValue *value, JText *problems)
{
    (void)self;
    Str k = {0}, n = {0}, data = {0}, found = {0};
    to_wide(key, &k);
    to_wide(name, &n);
    HKEY h;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, s_c(&k), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &h);
    if (status == ERROR_SUCCESS) {
        DWORD number = value ? (DWORD)value->number : 0;
        if (value && value->type == JOURNEY_SZ)
            to_wide(value->text.p ? value->text.p : "", &data);
        status = !value ? RegDeleteValueW(h, s_c(&n))
                 : value->type == JOURNEY_SZ
                     ? RegSetValueExW(h, s_c(&n), 0, REG_SZ, (const BYTE *)s_c(&data), (DWORD)((data.n + 1) * sizeof(WCHAR)))
                     : RegSetValueExW(h, s_c(&n), 0, REG_DWORD, (const BYTE *)&number, 4);
        RegCloseKey(h);
    }
    if (status != ERROR_SUCCESS && !(!value && status == ERROR_FILE_NOT_FOUND))
        s_printf(&found, L"cannot set \"%ls\" in %ls (error %ld)\n", s_c(&n), s_c(&k), status);
    pass_on(&found, problems);
    s_free(&k);
    s_free(&n);
    s_free(&data);
}

static void op_remove_log(void *self)
{
    (void)self;
    DeleteFileW(g_log);
}

static int op_run(void *self, const char *folder, const char *options, unsigned long *code, JText *problems)
{
    (void)self;
    Str tool = {0}, opts = {0}, line = {0}, found = {0};
    to_wide(folder, &tool);
    to_wide(options, &opts);
    s_printf(&line, L"\"%ls\\pkgmend.exe\"%ls%ls", s_c(&tool), opts.n ? L" " : L"", s_c(&opts));
    DWORD exitCode = 0;
    int started = run_wait(s_c(&line), s_c(&tool), &exitCode, &found);
    *code = exitCode;
    pass_on(&found, problems);
    s_free(&tool);
    s_free(&opts);
    s_free(&line);
    return started;
}

static char *op_read_log(void *self, size_t *size)
{
    (void)self;
    DWORD got = 0;
    char *data = read_bytes(g_log, &got);
    *size = got;
    return data;
}

static void op_in_code_page(void *self, const char *text, JText *out)
{
    (void)self;
    Str wide = {0};
    to_wide(text, &wide);
    int n = WideCharToMultiByte(CP_ACP, 0, s_c(&wide), -1, NULL, 0, NULL, NULL);
    char *bytes = malloc(n + 1);
    if (!bytes)
        ExitProcess(3);
    WideCharToMultiByte(CP_ACP, 0, s_c(&wide), -1, bytes, n, NULL, NULL);
    jt_add(out, n > 0 ? bytes : "");
    free(bytes);
    s_free(&wide);
}

static int op_key_exists(void *self, const char *key)
{
    (void)self;
    Str k = {0};
    to_wide(key, &k);
    int there = key_exists(s_c(&k));
    s_free(&k);
    return there;
}

static int op_query(void *self, const char *key, const char *name, JValue *got)
{
    (void)self;
    Str k = {0}, n = {0};
    to_wide(key, &k);
    to_wide(name, &n);
    HKEY h;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, s_c(&k), 0, KEY_READ | KEY_WOW64_32KEY, &h);
    if (status == ERROR_SUCCESS) {
        BYTE data[4096];
        DWORD type = 0, size = sizeof data - sizeof(WCHAR);
        status = RegQueryValueExW(h, s_c(&n), NULL, &type, data, &size);
        RegCloseKey(h);
        if (status == ERROR_SUCCESS) {
            got->type = type;
            got->size = size;
            if (type == REG_DWORD && size == 4)
                got->number = *(DWORD *)data;
            if (type == REG_SZ) {
                // Not trusted to end with its terminator.
                data[size] = data[size + 1] = 0;
                to_utf8((const WCHAR *)data, &got->text);
            }
        }
    }
    s_free(&k);
    s_free(&n);
    return status == ERROR_SUCCESS;
}

static int op_path_exists(void *self, const char *path)
{
    (void)self;
    Str p = {0};
    to_wide(path, &p);
    int there = exists(s_c(&p));
    s_free(&p);
    return there;
}

// Every key that before.reg or after.reg names, and each of its parents,
// that is not there yet: what the clean-up takes off, deepest first. Keys
// that were there stay as they are.
static void note_new_keys(const Journey *journey)
{
    Str key = {0};
    const JLines *keys = journey_keys(journey);
    for (size_t i = 0; i < keys->n; i++) {
        to_wide(keys->items[i], &key);
        // From the whole key up to its first part, stopping at one that is there.
        for (;;) {
            int known = 0;
            for (size_t k = 0; k < g_reg_keys.n; k++)
                known |= _wcsicmp(g_reg_keys.items[k], s_c(&key)) == 0;
            if (known || key_exists(s_c(&key)))
                break;
            l_add(&g_reg_keys, s_c(&key));
            WCHAR *slash = wcsrchr(key.p, L'\\');
            if (!slash)
                break;
            *slash = 0;
            key.n = slash - key.p;
        }
    }
    s_free(&key);
}

static int longer_first(const void *a, const void *b)
{
    size_t x = wcslen(*(WCHAR *const *)a), y = wcslen(*(WCHAR *const *)b);
    return x < y ? 1 : x > y ? -1 : 0;
}

// A path before.txt or after.txt names, and each of its folders, that is
// not there yet: taken off afterwards (whatever put it there).
static void note_new_path(const WCHAR *path)
{
    Str part = {0};
    s_add(&part, path);
    for (;;) {
        int known = 0;
        for (size_t k = 0; k < g_new_paths.n; k++)
            known |= _wcsicmp(g_new_paths.items[k], s_c(&part)) == 0;
        if (known || part.n <= 3 || exists(s_c(&part)))
            break;
        l_add(&g_new_paths, s_c(&part));
        WCHAR *slash = wcsrchr(part.p, L'\\');
        if (!slash)
            break;
        *slash = 0;
        part.n = slash - part.p;
    }
    s_free(&part);
}

static void note_new_paths(const Journey *journey)
{
    Str path = {0};
    const JLines *paths = journey_paths(journey);
    for (size_t i = 0; i < paths->n; i++) {
        to_wide(paths->items[i], &path);
        note_new_path(s_c(&path));
    }
    s_free(&path);
}

static const WCHAR kOldProduct[] = L"{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}";
static const WCHAR kNewProduct[] = L"{6F2B9D41-3C7E-4A58-B0D3-E41A5C8F2B70}";

// What a journey will take off, written before it changes anything, so
// that a kit killed halfway leaves its successor the list of what to
// remove (a leftover would otherwise count as there before the journey).
static WCHAR g_ledger[MAX_PATH];

static void write_utf8(const WCHAR *path, const WCHAR *text, Str *problems);

static void write_ledger(Str *problems)
{
    Str text = {0};
    s_printf(&text, L"tool %ls\n", s_c(&g_tool));
    for (size_t i = 0; i < g_reg_keys.n; i++)
        s_printf(&text, L"key %ls\n", g_reg_keys.items[i]);
    for (size_t i = 0; i < g_new_paths.n; i++)
        s_printf(&text, L"path %ls\n", g_new_paths.items[i]);
    if (!make_dir(g_work))
        s_printf(problems, L"cannot make %ls (error %lu)\n", g_work, GetLastError());
    else
        write_utf8(g_ledger, s_c(&text), problems);
    s_free(&text);
}

// An earlier run's list, when it was killed before it took its journey off.
static int read_ledger(void)
{
    Str text = {0};
    List lines = {0};
    if (!read_text(g_ledger, &text))
        return 0;
    split_lines(s_c(&text), &lines);
    for (size_t i = 0; i < lines.n; i++) {
        const WCHAR *l = lines.items[i];
        if (starts(l, L"tool ")) {
            s_clear(&g_tool);
            s_add(&g_tool, l + 5);
        } else if (starts(l, L"key ")) {
            l_add(&g_reg_keys, l + 4);
        } else if (starts(l, L"path ")) {
            l_add(&g_new_paths, l + 5);
        }
    }
    l_free(&lines);
    s_free(&text);
    return 1;
}

static const WCHAR *const kProducts[] = {kOldProduct, kNewProduct};

static void product_entry(Str *key, const WCHAR *product)
{
    s_clear(key);
    s_printf(key, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%ls", product);
}

// Takes off what the journey put on: the test packages, the keys and the
// folders that were not there, the files it made, the tool folder, the log;
// then checks that each is gone. What is not goes to `errors`: the next
// journey would not start from a clean machine.
static void restore(Str *errors)
{
    Str key = {0}, args = {0};
    // The test packages' product codes (e2e/packages): removed when registered.
    for (int i = 0; i < 2; i++) {
        product_entry(&key, kProducts[i]);
        if (key_exists(s_c(&key))) {
            DWORD code = 0;
            s_clear(&args);
            s_printf(&args, L"/x %ls /qn", kProducts[i]);
            // 1605: it went between the look and the call.
            if (msiexec(s_c(&args), L"remove", &code, errors) && code != 0 && code != 1605 &&
                code != ERROR_INSTALL_ALREADY_RUNNING)
                s_printf(errors, L"msiexec %ls ended with %lu\n", s_c(&args), code);
        }
    }
    qsort(g_reg_keys.items, g_reg_keys.n, sizeof g_reg_keys.items[0], longer_first);
    for (size_t i = 0; i < g_reg_keys.n; i++)
        delete_key(g_reg_keys.items[i]);
    qsort(g_new_paths.items, g_new_paths.n, sizeof g_new_paths.items[0], longer_first);
    for (size_t i = 0; i < g_new_paths.n; i++)
        delete_tree(g_new_paths.items[i]);
    if (g_tool.n)
        delete_tree(s_c(&g_tool));
    DeleteFileW(g_log);

    for (int i = 0; i < 2; i++) {
        product_entry(&key, kProducts[i]);
        if (key_exists(s_c(&key)))
            s_printf(errors, L"still installed after its removal: %ls\n", kProducts[i]);
    }
    for (size_t i = 0; i < g_reg_keys.n; i++)
        if (key_exists(g_reg_keys.items[i]))
            s_printf(errors, L"key %ls still there after the clean-up\n", g_reg_keys.items[i]);
    for (size_t i = 0; i < g_new_paths.n; i++)
        if (exists(g_new_paths.items[i]))
            s_printf(errors, L"%ls still there after the clean-up\n", g_new_paths.items[i]);
    if (g_tool.n && exists(s_c(&g_tool)))
        s_printf(errors, L"%ls still there after the clean-up\n", s_c(&g_tool));
    if (exists(g_log))
        s_printf(errors, L"%ls still there after the clean-up\n", g_log);
    // Kept while anything is left, for the next run to try again.
    if (errors->n == 0)
        DeleteFileW(g_ledger);
    l_free(&g_reg_keys);
    l_free(&g_new_paths);
    s_clear(&g_tool);
    s_free(&key);
    s_free(&args);
}

// Runs one journey folder; the differences go to `problems`, what its
// clean-up could not take off to `errors`.
static void run_journey(const WCHAR *folder, Str *problems, Str *errors)
{
    const JourneyMachine machine = {
        NULL, g_program_files_utf8.p, g_system_utf8.p, g_temp_utf8.p, g_work_utf8.p, op_read,
        op_install, op_make_file, op_place_tool, op_place_setup, op_set_key, op_set_value,
        op_remove_log, op_run, op_read_log, op_in_code_page, op_key_exists, op_query, op_path_exists};
    JText found = {0};
    g_folder = folder;
    Journey *journey = journey_load(&machine, &found);
    to_wide(journey_tool_folder(journey), &g_tool);
    if (found.n == 0) {
        note_new_keys(journey);
        note_new_paths(journey);
        write_ledger(problems);
    }
    if (found.n == 0 && problems->n == 0)
        journey_set_up(journey, &machine, &found);
    if (found.n == 0 && problems->n == 0)
        journey_runs(journey, &machine, &found);
    if (found.n == 0 && problems->n == 0)
        journey_compare(journey, &machine, &found);
    else
        // The machine as the folder says is known only after a clean start.
        jt_add(&found, "(not compared: the journey did not run as the folder says)\n");
    Str wide = {0};
    to_wide(jt_c(&found), &wide);
    s_add(problems, s_c(&wide));
    s_free(&wide);
    jt_free(&found);
    journey_free(journey);
    restore(errors);
}

// ---------------------------------------------------------------- report

// Text for XML 1.0, which has no way to write most control characters, nor
// U+FFFE, U+FFFF or half a surrogate pair: those become a visible \uXXXX.
// In an attribute, line ends and tabs are kept as references (a parser
// would turn them into spaces).
static void xml_escaped_as(Str *out, const WCHAR *text, int attribute)
{
    for (const WCHAR *p = text; *p; p++) {
        WCHAR c = *p;
        int high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            s_addn(out, p, 2);
            p++;
        } else if (c == L'&') {
            s_add(out, L"&amp;");
        } else if (c == L'<') {
            s_add(out, L"&lt;");
        } else if (c == L'>') {
            s_add(out, L"&gt;");
        } else if (c == L'"') {
            s_add(out, L"&quot;");
        } else if (c == L'\n' || c == L'\t' || c == L'\r') {
            if (attribute || c == L'\r')
                s_printf(out, L"&#x%X;", (unsigned)c);
            else
                s_addc(out, c);
        } else if (c < 0x20 || c == 0xFFFE || c == 0xFFFF || high || low) {
            s_printf(out, L"\\u%04X", (unsigned)c);
        } else {
            s_addc(out, c);
        }
    }
}

static void xml_escaped(Str *out, const WCHAR *text) { xml_escaped_as(out, text, 0); }
static void xml_attribute(Str *out, const WCHAR *text) { xml_escaped_as(out, text, 1); }

static int cmp_names(const void *a, const void *b) { return wcscmp(*(WCHAR *const *)a, *(WCHAR *const *)b); }

// Where the kit runs, as the report's properties: name, value.
static List g_property_names, g_property_values;

static void property(const WCHAR *name, const WCHAR *value)
{
    l_add(&g_property_names, name);
    l_add(&g_property_values, value);
}

static const WCHAR *machine_name(USHORT machine)
{
    switch (machine) {
    case 0x014C: return L"x86";
    case 0x8664: return L"x64";
    case 0xAA64: return L"ARM64";
    case 0x01C4: return L"ARM";
    default: return L"unknown";
    }
}

// The Windows, the process and the account, for the first line (`summary`)
// and the report: two machines' reports can be told apart.
static void describe_machine(Str *summary)
{
    Str text = {0};
    typedef LONG(WINAPI * RtlGetVersionFn)(OSVERSIONINFOW *);
    OSVERSIONINFOW v;
    memset(&v, 0, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    RtlGetVersionFn get = (RtlGetVersionFn)(void *)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    if (get)
        get(&v);
    // The update revision tells two machines of one build apart (read in
    // the system's own view; 0x10000: RRF_SUBKEY_WOW6464KEY).
    DWORD ubr = 0, size = sizeof ubr;
    int hasUbr = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"UBR",
                              RRF_RT_REG_DWORD | 0x00010000, NULL, &ubr, &size) == ERROR_SUCCESS;
    s_printf(&text, L"%lu.%lu", v.dwMajorVersion, v.dwMinorVersion);
    property(L"windows_version", s_c(&text));
    s_clear(&text);
    s_printf(&text, hasUbr ? L"%lu.%lu" : L"%lu", v.dwBuildNumber, ubr);
    property(L"windows_build", s_c(&text));

    // IsWow64Process2 (Windows 10 1709 and later) also names an ARM64 host.
    typedef BOOL(WINAPI * IsWow64Process2Fn)(HANDLE, USHORT *, USHORT *);
    IsWow64Process2Fn wow2 =
        (IsWow64Process2Fn)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2");
    USHORT processMachine = 0, nativeMachine = 0;
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    if (!wow2 || !wow2(GetCurrentProcess(), &processMachine, &nativeMachine)) {
        SYSTEM_INFO si;
        GetNativeSystemInfo(&si);
        nativeMachine = si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? 0x8664
                        : si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? 0x014C
                        : si.wProcessorArchitecture == 12 /* ARM64 */               ? 0xAA64
                                                                                    : 0;
    }
    property(L"os_architecture", machine_name(nativeMachine));
    property(L"process_architecture", wow64 ? L"x86 (WOW64)" : L"x86");

    s_clear(&text);
    s_printf(&text, L"%u", GetACP());
    property(L"ansi_code_page", s_c(&text));
    s_clear(&text);
    s_printf(&text, L"%u", GetOEMCP());
    property(L"oem_code_page", s_c(&text));

    // The account, as DOMAIN\name.
    HANDLE token;
    s_clear(&text);
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        BYTE buffer[512];
        DWORD got;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &got)) {
            WCHAR name[256], domain[256];
            DWORD nameSize = 256, domainSize = 256;
            SID_NAME_USE use;
            if (LookupAccountSidW(NULL, ((TOKEN_USER *)buffer)->User.Sid, name, &nameSize, domain, &domainSize, &use))
                s_printf(&text, domainSize ? L"%ls\\%ls" : L"%ls%ls", domain, name);
        }
        CloseHandle(token);
    }
    property(L"account", text.n ? s_c(&text) : L"unknown");
    // Default: UAC off or the built-in administrator; full: elevated through UAC.
    TOKEN_ELEVATION_TYPE type = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD got;
        if (!GetTokenInformation(token, TokenElevationType, &type, sizeof type, &got))
            type = 0;
        CloseHandle(token);
    }
    property(L"elevation", type == TokenElevationTypeFull      ? L"elevated (UAC on, full token), not virtualised"
                           : type == TokenElevationTypeDefault ? L"elevated (UAC off), not virtualised"
                                                               : L"elevated, not virtualised");
    property(L"ProgramFiles", g_program_files);

    s_printf(summary, L"pkgmend-qualify on Windows %lu.%lu.%lu, %ls; code pages %u (ANSI), %u (OEM); ProgramFiles %ls\n",
             v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber,
             wow64 ? L"64-bit (pkgmend in the 32-bit view)" : L"32-bit", GetACP(), GetOEMCP(), g_program_files);
    s_free(&text);
}

// Why the kit cannot work in this process, or NULL. It must be elevated (per
// machine installations, writes under HKEY_LOCAL_MACHINE and Program Files)
// and its writes must not be virtualised (UAC's VirtualStore would take
// them, and the journey would look at what it did not change).
static const WCHAR *elevation_problem(BOOL elevationKnown, DWORD elevated, BOOL virtualisationKnown, DWORD virtualised)
{
    if (!elevationKnown)
        return L"pkgmend-qualify: cannot tell whether this process is elevated; nothing was changed.\n"
               L"Start it from a command prompt opened with \"Run as administrator\".\n";
    if (!elevated)
        return L"pkgmend-qualify: not elevated; nothing was changed. It installs per machine and writes under\n"
               L"HKEY_LOCAL_MACHINE: start it from a command prompt opened with \"Run as administrator\".\n";
    if (virtualisationKnown && virtualised)
        return L"pkgmend-qualify: its registry and file writes are virtualised (UAC's VirtualStore); nothing was\n"
               L"changed. Start it from a command prompt opened with \"Run as administrator\".\n";
    return NULL;
}

static const WCHAR *check_elevation(void)
{
    HANDLE token;
    TOKEN_ELEVATION elevation = {0};
    DWORD virtualised = 0, got;
    BOOL elevationKnown = FALSE, virtualisationKnown = FALSE;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        elevationKnown = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &got);
        virtualisationKnown = GetTokenInformation(token, TokenVirtualizationEnabled, &virtualised, sizeof virtualised, &got);
        CloseHandle(token);
    }
    return elevation_problem(elevationKnown, elevation.TokenIsElevated, virtualisationKnown, virtualised);
}

// Whether deletes wait for the next start of Windows (or the lists cannot be
// read). pkgmend cannot tell them from its own removal's and holds its setup
// back while they wait, so journeys that finish a removal would wait for a
// restart their expected logs do not show. The same rule as pkgmend's.
static int deletes_pending(void)
{
    static const WCHAR *const names[] = {L"PendingFileRenameOperations", L"PendingFileRenameOperations2"};
    int pending = 0;
    for (int i = 0; i < 2; i++) {
        BYTE data[16] = {0};
        DWORD size = sizeof data;
        LSTATUS st = RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", names[i],
                                  RRF_RT_ANY, NULL, data, &size);
        if (st != ERROR_SUCCESS)
            pending |= st != ERROR_FILE_NOT_FOUND;
        for (DWORD k = 0; st == ERROR_SUCCESS && k < size && k < sizeof data; k++)
            pending |= data[k] != 0;
    }
    return pending;
}

static const WCHAR kDeletesPending[] =
    L"pkgmend-qualify: deletes wait for the next restart of Windows (PendingFileRenameOperations under\n"
    L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager); nothing was changed. pkgmend\n"
    L"holds its setup back while they wait, so the journeys would not end as they say. Restart the machine,\n"
    L"then start the kit again.\n";

// One journey's line in the report.
static void report_case(Str *cases, const WCHAR *name, double seconds, Str *problems, Str *errors)
{
    s_add(cases, L"    <testcase classname=\"journeys\" name=\"");
    xml_attribute(cases, name);
    s_printf(cases, L"\" time=\"%.3f\"", seconds);
    if (problems->n == 0 && errors->n == 0) {
        s_add(cases, L"/>\n");
        return;
    }
    s_add(cases, L">\n");
    Str *parts[2] = {problems, errors};
    const WCHAR *tags[2] = {L"failure", L"error"};
    for (int k = 0; k < 2; k++) {
        if (parts[k]->n == 0)
            continue;
        WCHAR *first = _wcsdup(s_c(parts[k]));
        *wcschr(first, L'\n') = 0;
        s_printf(cases, L"      <%ls message=\"", tags[k]);
        xml_attribute(cases, first);
        s_add(cases, L"\">");
        xml_escaped(cases, s_c(parts[k]));
        s_printf(cases, L"</%ls>\n", tags[k]);
        free(first);
    }
    s_add(cases, L"    </testcase>\n");
}

static void write_utf8(const WCHAR *path, const WCHAR *text, Str *problems)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *bytes = malloc(n);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, n, NULL, NULL);
    if (!write_file(path, bytes))
        s_printf(problems, L"cannot write %ls (error %lu)\n", path, GetLastError());
    free(bytes);
}

// The whole report, written anew after each journey (through a second file,
// so a kit killed while writing leaves the last whole one).
static int write_report(const WCHAR *path, int tests, int failures, int errors, double seconds, int finished,
                        Str *cases, Str *problems)
{
    Str xml = {0}, partial = {0};
    s_printf(&xml, L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n  <testsuite name=\"pkgmend-qualify\" "
                   L"tests=\"%d\" failures=\"%d\" errors=\"%d\" time=\"%.3f\">\n    <properties>\n",
             tests, failures, errors, seconds);
    for (size_t i = 0; i < g_property_names.n; i++) {
        s_add(&xml, L"      <property name=\"");
        xml_attribute(&xml, g_property_names.items[i]);
        s_add(&xml, L"\" value=\"");
        xml_attribute(&xml, g_property_values.items[i]);
        s_add(&xml, L"\"/>\n");
    }
    s_printf(&xml, L"      <property name=\"finished\" value=\"%ls\"/>\n    </properties>\n", finished ? L"yes" : L"no");
    s_add(&xml, s_c(cases));
    s_add(&xml, L"  </testsuite>\n</testsuites>\n");
    s_printf(&partial, L"%ls.partial", path);
    size_t before = problems->n;
    write_utf8(s_c(&partial), s_c(&xml), problems);
    if (problems->n == before && !MoveFileExW(s_c(&partial), path, MOVEFILE_REPLACE_EXISTING))
        s_printf(problems, L"cannot write %ls (error %lu)\n", path, GetLastError());
    s_free(&xml);
    s_free(&partial);
    return problems->n == before;
}

static const WCHAR kUsage[] =
    L"usage: pkgmend-qualify.exe --this-machine-is-disposable [--report FILE] [--journeys DIR] [NAME...]\n";

static const WCHAR kRefusal[] =
    L"pkgmend-qualify: refusing to start.\n"
    L"It installs and removes test packages with Windows Installer, writes under HKEY_LOCAL_MACHINE and\n"
    L"Program Files, and runs pkgmend.exe as administrator. Run it only on a machine you throw away\n"
    L"afterwards (Windows Sandbox, a fresh virtual machine, a hosted CI runner), and say so with\n"
    L"--this-machine-is-disposable. See qualify.md.\n";

static int fail_to_start(Str *message)
{
    s_add(message, L"");
    complain(L"pkgmend-qualify: ");
    complain(s_c(message));
    return 2;
}

int wmain(int argc, WCHAR **argv)
{
    int disposable = 0;
    const WCHAR *report = NULL, *journeysDir = NULL;
    List only = {0};
    for (int i = 1; i < argc; i++) {
        if (wcscmp(argv[i], L"--this-machine-is-disposable") == 0)
            disposable = 1;
        else if (wcscmp(argv[i], L"--report") == 0 && i + 1 < argc)
            report = argv[++i];
        else if (wcscmp(argv[i], L"--journeys") == 0 && i + 1 < argc)
            journeysDir = argv[++i];
        else if (argv[i][0] == L'-') {
            complain(kUsage);
            return 2;
        } else
            l_add(&only, argv[i]);
    }
    if (!disposable) {
        complain(kRefusal);
        complain(kUsage);
        return 2;
    }
    const WCHAR *unfit = check_elevation();
    if (unfit) {
        complain(unfit);
        return 2;
    }
    if (deletes_pending()) {
        complain(kDeletesPending);
        return 2;
    }

    GetModuleFileNameW(NULL, g_kit, MAX_PATH);
    *wcsrchr(g_kit, L'\\') = 0;
    GetSystemDirectoryW(g_system, MAX_PATH);
    if (!GetEnvironmentVariableW(L"ProgramFiles", g_program_files, MAX_PATH) ||
        !GetEnvironmentVariableW(L"TEMP", g_temp, MAX_PATH)) {
        complain(L"pkgmend-qualify: ProgramFiles or TEMP is not set\n");
        return 2;
    }
    WCHAR drive[MAX_PATH] = L"C:";
    GetEnvironmentVariableW(L"SystemDrive", drive, MAX_PATH);
    _snwprintf(g_work, MAX_PATH, L"%ls\\pkgmend-journeys", drive);
    _snwprintf(g_ledger, MAX_PATH, L"%ls\\journey-in-progress.txt", g_work);
    _snwprintf(g_log, MAX_PATH, L"%ls\\pkgmend.log", g_temp);
    to_utf8(g_program_files, &g_program_files_utf8);
    to_utf8(g_system, &g_system_utf8);
    to_utf8(g_temp, &g_temp_utf8);
    to_utf8(g_work, &g_work_utf8);
    Str reportPath = {0}, folders = {0}, message = {0};
    WCHAR full[MAX_PATH];
    if (report && GetFullPathNameW(report, MAX_PATH, full, NULL))
        s_add(&reportPath, full);
    else if (report)
        s_add(&reportPath, report);
    else
        s_printf(&reportPath, L"%ls\\qualify-report.xml", g_kit);
    if (journeysDir)
        s_add(&folders, journeysDir);
    else
        s_printf(&folders, L"%ls\\journeys", g_kit);

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    g_nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        OPEN_EXISTING, 0, NULL);

    // The journey folders, in name order.
    List names = {0};
    Str pattern = {0}, folder = {0};
    s_printf(&pattern, L"%ls\\*", s_c(&folders));
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(s_c(&pattern), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            s_clear(&folder);
            s_printf(&folder, L"%ls\\%ls\\before.txt", s_c(&folders), found.cFileName);
            if (found.cFileName[0] != L'.' && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && exists(s_c(&folder)))
                l_add(&names, found.cFileName);
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    qsort(names.items, names.n, sizeof names.items[0], cmp_names);
    for (size_t i = 0; i < only.n; i++) {
        int known = 0;
        for (size_t k = 0; k < names.n; k++)
            known |= wcscmp(names.items[k], only.items[i]) == 0;
        if (!known) {
            s_printf(&message, L"no journey %ls in %ls\n", only.items[i], s_c(&folders));
            return fail_to_start(&message);
        }
    }
    if (names.n == 0) {
        s_printf(&message, L"no journey folders in %ls\n", s_c(&folders));
        return fail_to_start(&message);
    }

    Str summary = {0}, cases = {0}, lineOut = {0};
    describe_machine(&summary);
    // Windows Installer's logs, one a call, in a folder named after the report.
    s_add(&g_msi_logs, s_c(&reportPath));
    if (g_msi_logs.n > 4 && _wcsicmp(g_msi_logs.p + g_msi_logs.n - 4, L".xml") == 0)
        g_msi_logs.p[g_msi_logs.n -= 4] = 0;
    s_add(&g_msi_logs, L"-msi-logs");
    delete_tree(s_c(&g_msi_logs));
    if (!make_dir(s_c(&g_msi_logs))) {
        s_printf(&message, L"cannot make the folder for Windows Installer's logs, %ls (error %lu)\n", s_c(&g_msi_logs),
                 GetLastError());
        return fail_to_start(&message);
    }
    // A report from the start: a kit that cannot write it does not begin.
    if (!write_report(s_c(&reportPath), 0, 0, 0, 0, 0, &cases, &message))
        return fail_to_start(&message);
    say(s_c(&summary));

    // What an earlier run left, when it was killed: taken off first, so no
    // journey takes it for the machine's own.
    int earlier = read_ledger();
    g_msi_tag = L"earlier-run";
    restore(&message);
    if (message.n) {
        s_printf(&lineOut, L"cannot take off what an earlier run left:\n%ls", s_c(&message));
        return fail_to_start(&lineOut);
    }
    if (earlier)
        say(L"Took off what an earlier run of the kit left\n");
    if (!make_dir(g_work)) {
        s_printf(&message, L"cannot make %ls (error %lu)\n", g_work, GetLastError());
        return fail_to_start(&message);
    }

    int passed = 0, failed = 0, broken = 0;
    ULONGLONG startAll = GetTickCount64();
    for (size_t i = 0; i < names.n; i++) {
        int wanted = only.n == 0;
        for (size_t k = 0; k < only.n; k++)
            wanted |= wcscmp(names.items[i], only.items[k]) == 0;
        if (!wanted)
            continue;
        Str problems = {0}, errors = {0};
        s_clear(&folder);
        s_printf(&folder, L"%ls\\%ls", s_c(&folders), names.items[i]);
        g_msi_tag = names.items[i];
        g_msi_count = 0;
        ULONGLONG start = GetTickCount64();
        run_journey(s_c(&folder), &problems, &errors);
        report_case(&cases, names.items[i], (GetTickCount64() - start) / 1000.0, &problems, &errors);
        s_clear(&lineOut);
        if (errors.n) {
            // The clean-up failed: the next journeys may not start from a clean machine.
            broken++;
            *wcschr(errors.p, L'\n') = 0;
            s_printf(&lineOut, L"ERROR %ls: %ls\n", names.items[i], errors.p);
        } else if (problems.n) {
            failed++;
            *wcschr(problems.p, L'\n') = 0;
            s_printf(&lineOut, L"FAIL %ls: %ls\n", names.items[i], problems.p);
        } else {
            passed++;
            s_printf(&lineOut, L"PASS %ls\n", names.items[i]);
        }
        // failures counts the journeys that failed without an error as well.
        say(s_c(&lineOut));
        s_clear(&message);
        if (!write_report(s_c(&reportPath), passed + failed + broken, failed, broken,
                          (GetTickCount64() - startAll) / 1000.0, 0, &cases, &message))
            complain(s_c(&message));
        s_free(&problems);
        s_free(&errors);
    }
    RemoveDirectoryW(g_work);

    s_clear(&message);
    if (!write_report(s_c(&reportPath), passed + failed + broken, failed, broken, (GetTickCount64() - startAll) / 1000.0,
                      1, &cases, &message))
        return fail_to_start(&message);
    s_clear(&lineOut);
    s_printf(&lineOut, L"%d passed, %d failed, %d errors; report %ls\n", passed, failed, broken, s_c(&reportPath));
    say(s_c(&lineOut));
    return failed || broken ? 1 : 0;
}
