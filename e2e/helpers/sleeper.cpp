// sleeper.exe <ms> [exitcode]: sleeps, then ends with exitcode (default 0;
// decimal, negative, or 0x hex).  A stand-in for a program that takes time.
#include <windows.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    DWORD ms = argc > 1 ? strtoul(argv[1], NULL, 0) : 0;
    DWORD code = 0;
    if (argc > 2)
        code = argv[2][0] == '-' ? (DWORD)strtol(argv[2], NULL, 10) : (DWORD)strtoul(argv[2], NULL, 0);
    Sleep(ms);
    return (int)code;
}
