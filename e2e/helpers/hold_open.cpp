// hold_open.exe <path> <signal-file> [ready-file|-] [max-ms]
// Opens <path> for reading with no sharing at all, so that every other open
// of it fails with a sharing violation, and keeps it open until <signal-file>
// exists or max-ms (default 300000) have passed.  Once the file is held it
// creates ready-file (when given) so a test knows when to go on.
// Exit code: 0 released by the signal, 1460 time ran out, otherwise the
// status of the failed open.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: hold_open <path> <signal-file> [ready-file|-] [max-ms]\n");
        return 87;
    }
    const char *ready = argc > 3 && strcmp(argv[3], "-") != 0 ? argv[3] : NULL;
    DWORD max_ms = argc > 4 ? strtoul(argv[4], NULL, 0) : 300000;

    HANDLE h = CreateFileA(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        printf("open failed err=%lu\n", err);
        fflush(stdout);
        return (int)err;
    }
    if (ready) {
        HANDLE r = CreateFileA(ready, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (r != INVALID_HANDLE_VALUE)
            CloseHandle(r);
    }
    printf("holding %s\n", argv[1]);
    fflush(stdout);

    int code = 0;
    DWORD start = GetTickCount();
    while (GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start >= max_ms) {
            code = (int)ERROR_TIMEOUT;
            break;
        }
        Sleep(20);
    }
    CloseHandle(h);
    printf("released code=%d\n", code);
    return code;
}
