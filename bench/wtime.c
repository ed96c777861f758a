/* wtime.exe [-prep CMDLINE] ROUNDS CMDLINE...
   Times whole programs from inside Wine, so that the cost of starting Wine
   itself from the Unix side stays out of the figures.  Each round runs every
   CMDLINE once, in the order given (interleaved, so that a slow moment of the
   machine hits every candidate alike); when -prep is given, that command line
   runs, untimed, before each timed one.

   Every program is started the way pkgmend starts its children: no
   application name, no inherited handles, CREATE_NO_WINDOW.  Wall time runs
   from just before CreateProcessA to the end of the wait.  One line a run:
     run round=R cmd=I ms=WALL exit=CODE
   (Wine's GetProcessTimes counts in 10 ms steps and it keeps no peak working
   set of an ended process: CPU time is read from /proc on the Unix side.) */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char g_cmd[32768];

static double g_tick_ms;

static double now_ms(void)
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * g_tick_ms;
}

/* Runs one command line to its end; 0 when it could not be started. */
static int run(const char *cmdline, double *ms, DWORD *code)
{
    if (strlen(cmdline) >= sizeof g_cmd)
        return 0;
    strcpy(g_cmd, cmdline); /* CreateProcessA may write into it */
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    double start = now_ms();
    if (!CreateProcessA(NULL, g_cmd, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi)) {
        *code = GetLastError();
        return 0;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    *ms = now_ms() - start;
    if (!GetExitCodeProcess(pi.hProcess, code))
        *code = GetLastError();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 1;
}

int main(int argc, char **argv)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_tick_ms = 1000.0 / (double)f.QuadPart;

    int i = 1;
    const char *prep = NULL;
    if (i + 1 < argc && strcmp(argv[i], "-prep") == 0) {
        prep = argv[i + 1];
        i += 2;
    }
    if (i + 1 >= argc) {
        fprintf(stderr, "usage: wtime [-prep CMDLINE] ROUNDS CMDLINE...\n");
        return 87;
    }
    int rounds = atoi(argv[i++]);
    for (int r = 0; r < rounds; r++) {
        for (int c = i; c < argc; c++) {
            double ms;
            DWORD code;
            if (prep && !run(prep, &ms, &code)) {
                printf("error prep start failed err=%lu\n", code);
                return (int)code;
            }
            if (!run(argv[c], &ms, &code)) {
                printf("error cmd=%d start failed err=%lu\n", c - i, code);
                return (int)code;
            }
            printf("run round=%d cmd=%d ms=%.3f exit=%lu\n", r, c - i, ms, code);
            fflush(stdout);
        }
    }
    return 0;
}
