// unelevated.exe "<cmdline>"
// Starts one command line with the limited token linked to this process's
// elevated one (what an administrator's program gets without "Run as
// administrator" under UAC), with this process's standard handles, waits
// for it and ends with its exit code. Wine gives every process an elevated
// token and builds no restricted one; its linked token is the limited one.
// Prints "unelevated: ..." and ends with the error code when it cannot.
#include <windows.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    static char cmd[32768];
    if (argc != 2 || strlen(argv[1]) >= sizeof cmd) {
        fprintf(stderr, "usage: unelevated.exe \"<cmdline>\"\n");
        return 87;
    }
    strcpy(cmd, argv[1]);  // CreateProcessAsUserA may write into it
    HANDLE token = NULL, linked = NULL;
    DWORD got;
    TOKEN_LINKED_TOKEN link;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
        !GetTokenInformation(token, TokenLinkedToken, &link, sizeof link, &got)) {
        DWORD error = GetLastError();
        fprintf(stderr, "unelevated: no linked token (error %lu)\n", error);
        return (int)error;
    }
    linked = link.LinkedToken;
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (!CreateProcessAsUserA(linked, NULL, cmd, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
        DWORD error = GetLastError();
        fprintf(stderr, "unelevated: cannot start it (error %lu)\n", error);
        return (int)error;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
}
