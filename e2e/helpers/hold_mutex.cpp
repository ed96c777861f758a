// hold_mutex.exe own|abandon|free|open|state <name> <signal-file> <ready-file>
// Keeps a named mutex until <signal-file> exists (at most 300 s):
//   own   make it (or open it) and take it, as Windows Installer holds
//         Global\_MSIExecute while an installation runs
//   free  make it (or open it) without taking it: it exists, nobody holds it
//   open  open one that exists and keep the handle, so that the mutex lives on
//         after its owner has gone
//   abandon  as own, but end without releasing it: abandoned, while an "open"
//         holder keeps it
//   state    open it, take it at once and give it back: the exit code is the
//         wait's result, 128 (WAIT_ABANDONED) while nobody has taken it since
//         its owner abandoned it, 0 when free; the files are not used
// Creates <ready-file> once the mutex is as asked, so a test knows when to go on.
// Exit code: 0 released by the signal, 1460 time ran out, 288 "own" found it
// held elsewhere, otherwise the status of the call that failed.
#include <windows.h>
#include <stdio.h>
#include <string.h>

enum { WAIT_MAX_MS = 300000 };

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: hold_mutex own|free|open <name> <signal-file> <ready-file>\n");
        return ERROR_INVALID_PARAMETER;
    }
    WCHAR name[MAX_PATH];
    if (MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, name, MAX_PATH) == 0)
        return (int)GetLastError();

    HANDLE mutex = NULL;
    bool own = strcmp(argv[1], "own") == 0 || strcmp(argv[1], "abandon") == 0;
    if (strcmp(argv[1], "state") == 0) {
        mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
        if (mutex == NULL)
            return (int)GetLastError();
        DWORD wait = WaitForSingleObject(mutex, 0);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
            ReleaseMutex(mutex);
        return (int)wait;
    } else if (strcmp(argv[1], "open") == 0) {
        mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
    } else if (own || strcmp(argv[1], "free") == 0) {
        mutex = CreateMutexW(NULL, FALSE, name);
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    if (mutex == NULL)
        return (int)GetLastError();
    if (own) {
        DWORD wait = WaitForSingleObject(mutex, 0);
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
            return ERROR_NOT_OWNER;
    }

    HANDLE ready = CreateFileA(argv[4], GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               NULL);
    if (ready == INVALID_HANDLE_VALUE)
        return (int)GetLastError();
    CloseHandle(ready);

    DWORD start = GetTickCount();
    while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start >= WAIT_MAX_MS)
            return ERROR_TIMEOUT;
        Sleep(20);
    }
    if (strcmp(argv[1], "abandon") == 0)
        ExitProcess(0);
    if (own)
        ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}
