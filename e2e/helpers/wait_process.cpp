// wait_process.exe <process id> [max-ms]
// Whether a process has ended: 0 once it has (or no process has that id),
// 1460 when it is still running after max-ms (default 60000), otherwise the
// status of the call that failed.  A bound only for a failing test: a process
// that is gone answers at once.
#include <windows.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return ERROR_INVALID_PARAMETER;
    DWORD id = strtoul(argv[1], NULL, 0);
    DWORD max_ms = argc > 2 ? strtoul(argv[2], NULL, 0) : 60000;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == NULL)
        return GetLastError() == ERROR_INVALID_PARAMETER ? 0 : (int)GetLastError();
    DWORD wait = WaitForSingleObject(process, max_ms);
    CloseHandle(process);
    if (wait == WAIT_OBJECT_0)
        return 0;
    return wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : (int)GetLastError();
}
