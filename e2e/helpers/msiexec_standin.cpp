// Stand-in for the system's msiexec.exe, for the Wine end-to-end suite: put
// in its place so that a run of the tool can be ended before or after the
// old package's removal really happened.
//
// Steered by "<own path>.mode" beside the exe (one directive a line, done in
// order, "#" starts a comment; a missing file means "exit 0"):
//   wait <file>         wait until this file exists (at most 300 s, then end 1460)
//   remove <code>       remove this product through msi.dll, as msiexec /x <code>
//                       /qn does; a failure ends the stand-in with its status
//   open_mutex <name>   open this mutex and keep the handle to the end
//   end_parent <code>   terminate the process that started this one, with <code>
//   delete <file>       delete this file, as a removal takes the package's programs
//   delete_key <key>    delete this key under HKEY_LOCAL_MACHINE with its subkeys
//                       (the 32-bit view), as a removal takes driver parameters
//   report_ids          record "self=<process id> parent=<process id>", so that
//                       a test can end the parent, or look for this one, by id
//   exit <code>         end with this code now
//   write <file>        open this file for writing and empty it, as a sync
//                       agent replacing it would
//   rename <file>       rename this file or folder to "<file>.moved"
//   delete_at_restart <file>  leave the file's deletion to the next start of
//                       Windows (PendingFileRenameOperations), as a removal
//                       does with a file in use, then go on
//   try <directive>     the directive, its status recorded, and go on whatever it is
// "<own path>.record.txt" gets one line (UTF-8, CR LF) when the stand-in
// starts, "cmdline=<GetCommandLineW>", and one before each directive, the
// directive as written, then "ok" or "failed <status>" for those that can
// fail: a test can tell how far it has got.
#include <windows.h>
#include <msi.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "directive.h"

enum { TEXT_MAX = 8192, WAIT_MAX_MS = 300000 };

static WCHAR g_self[MAX_PATH];

static WCHAR *wide(const char *text)
{
    static WCHAR out[TEXT_MAX];
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, out, TEXT_MAX) == 0)
        out[0] = 0;
    return out;
}

static void record(const char *text)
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
    WriteFile(h, "\r\n", 2, &written, NULL);
    CloseHandle(h);
}

static void record_status(DWORD status)
{
    char text[32];
    if (status == 0)
        strcpy(text, "ok");
    else
        snprintf(text, sizeof text, "failed %lu", (unsigned long)status);
    record(text);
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

static DWORD wait_for(const char *path)
{
    DWORD start = GetTickCount();
    WCHAR *name = wide(path);
    while (GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start >= WAIT_MAX_MS)
            return ERROR_TIMEOUT;
        Sleep(20);
    }
    return 0;
}

static DWORD remove_product(const char *code)
{
    MsiSetInternalUI(INSTALLUILEVEL_NONE, NULL);
    return MsiConfigureProductW(wide(code), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT);
}

static DWORD parent_id()
{
    DWORD self = GetCurrentProcessId(), parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

static DWORD delete_key(const char *path)
{
    LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide(path));
    return (DWORD)status;
}

static DWORD report_ids()
{
    char text[64];
    snprintf(text, sizeof text, "self=%lu parent=%lu", (unsigned long)GetCurrentProcessId(),
             (unsigned long)parent_id());
    record(text);
    return 0;
}

// As a deployment system's time-out would: the parent ends, this one goes on.
static DWORD end_parent(DWORD code)
{
    DWORD id = parent_id();
    if (id == 0)
        return ERROR_NOT_FOUND;
    HANDLE parent = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (parent == NULL)
        return GetLastError();
    DWORD status = TerminateProcess(parent, code) ? 0 : GetLastError();
    if (status == 0)
        WaitForSingleObject(parent, INFINITE);
    CloseHandle(parent);
    return status;
}

int main()
{
    DWORD n = GetModuleFileNameW(NULL, g_self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return (int)ERROR_INSUFFICIENT_BUFFER;
    static char start[3 * TEXT_MAX];
    strcpy(start, "cmdline=");
    size_t used = strlen(start);
    if (WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, start + used, (int)(sizeof start - used), NULL,
                            NULL) == 0)
        start[used] = 0;
    record(start);

    static char text[TEXT_MAX];
    read_mode(text, sizeof text);
    for (char *line = strtok(text, "\r\n"); line; line = strtok(NULL, "\r\n")) {
        while (*line == ' ' || *line == '\t')
            line++;
        if (*line == 0 || *line == '#')
            continue;
        record(line);
        char *value = split_directive(line);

        DWORD status = 0;
        bool tolerant = strcmp(line, "try") == 0;
        if (tolerant) {
            line = value;
            value = split_directive(line);
        }
        if (strcmp(line, "exit") == 0) {
            return (int)strtoul(value, NULL, 0);
        } else if (strcmp(line, "wait") == 0) {
            status = wait_for(value);
        } else if (strcmp(line, "remove") == 0) {
            status = remove_product(value);
        } else if (strcmp(line, "open_mutex") == 0) {
            // Never closed: the handle keeps the mutex alive after its owner is gone.
            status = OpenMutexW(SYNCHRONIZE, FALSE, wide(value)) ? 0 : GetLastError();
        } else if (strcmp(line, "end_parent") == 0) {
            status = end_parent(strtoul(value, NULL, 0));
        } else if (strcmp(line, "delete") == 0) {
            status = DeleteFileW(wide(value)) ? 0 : GetLastError();
        } else if (strcmp(line, "delete_key") == 0) {
            status = delete_key(value);
        } else if (strcmp(line, "report_ids") == 0) {
            status = report_ids();
        } else if (strcmp(line, "write") == 0) {
            HANDLE h = CreateFileW(wide(value), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   NULL, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
            status = h != INVALID_HANDLE_VALUE ? 0 : GetLastError();
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        } else if (strcmp(line, "rename") == 0) {
            static WCHAR from[TEXT_MAX], to[TEXT_MAX];
            wcscpy(from, wide(value));
            _snwprintf(to, TEXT_MAX, L"%ls.moved", from);
            status = MoveFileExW(from, to, 0) ? 0 : GetLastError();
        } else if (strcmp(line, "delete_at_restart") == 0) {
            status = MoveFileExW(wide(value), NULL, MOVEFILE_DELAY_UNTIL_REBOOT) ? 0 : GetLastError();
        } else {
            status = ERROR_INVALID_PARAMETER;
        }
        record_status(status);
        if (status != 0 && !tolerant)
            return (int)status;
    }
    return 0;
}
