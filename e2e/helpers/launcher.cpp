// launcher.exe "<cmdline1>" "<cmdline2>" ...
// Starts each command line in turn and waits for it, the way the tool under
// test starts its two programs (no application name, no inherited handles,
// CREATE_NO_WINDOW), so benchmarks can set the tool against this bare cost.
// Each argument is one whole command line.  From the Unix side,
// `wine launcher.exe '"C:\x y\a.exe" /v"P=1"'` hands it over unchanged.
// Prints "exit[<i>]=<code>" per program; ends with the last program's exit
// code, or with the status of the first start that failed.
#include <windows.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    static char cmd[32768];
    DWORD code = 0;
    for (int i = 1; i < argc; i++) {
        if (strlen(argv[i]) >= sizeof cmd)
            return (int)ERROR_INSUFFICIENT_BUFFER;
        strcpy(cmd, argv[i]);  // CreateProcessA may write into it
        STARTUPINFOA si;
        PROCESS_INFORMATION pi;
        memset(&si, 0, sizeof si);
        si.cb = sizeof si;
        if (!CreateProcessA(NULL, cmd, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi)) {
            code = GetLastError();
            printf("start[%d] failed err=%lu\n", i, code);
            fflush(stdout);
            return (int)code;
        }
        WaitForSingleObject(pi.hProcess, INFINITE);
        if (!GetExitCodeProcess(pi.hProcess, &code))
            code = GetLastError();
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        printf("exit[%d]=%ld\n", i, (long)code);
        fflush(stdout);
    }
    return (int)code;
}
