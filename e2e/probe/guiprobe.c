/* GUI-subsystem probe (-mwindows): what a WinMain program gets from the
   start-up code and from Wine.  GUIPROBE_MODE picks the measurement:
     cmdline  report lpCmdLine, GetCommandLineA() and the tail the rule in
              rule_tail() gives, hex-encoded
     stdout   report the standard output handle and write bytes to it
     msgbox   show a message box titled "pkgprobe", report its result
   Reports go to the file named by GUIPROBE_OUT, else to standard output. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static HANDLE report;

static void say(const char *s)
{
    DWORD n;
    WriteFile(report, s, (DWORD)strlen(s), &n, NULL);
}

static void sayhex(const char *key, const char *s)
{
    char b[8];
    say(key);
    say("=");
    for (; *s; s++) {
        snprintf(b, sizeof b, "%02x", (unsigned char)*s);
        say(b);
    }
    say("\n");
}

/* The tail as the product defines it: skip the name (blanks inside double
   quotes belong to it, a lead byte takes the next byte along), then every
   character with a code of 32 or below. */
static const char *rule_tail(const char *p)
{
    int quoted = 0;
    while (*p && ((unsigned char)*p > 32 || quoted)) {
        if (*p == '"')
            quoted = !quoted;
        if (IsDBCSLeadByte((BYTE)*p) && p[1])
            p++;
        p++;
    }
    while (*p && (unsigned char)*p <= 32)
        p++;
    return p;
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdline, int show)
{
    char mode[32] = "cmdline", path[MAX_PATH];
    char line[256];
    (void)inst; (void)prev; (void)show;

    GetEnvironmentVariableA("GUIPROBE_MODE", mode, sizeof mode);
    if (GetEnvironmentVariableA("GUIPROBE_OUT", path, sizeof path))
        report = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    else
        report = GetStdHandle(STD_OUTPUT_HANDLE);

    if (!strcmp(mode, "cmdline")) {
        snprintf(line, sizeof line, "acp=%u\n", GetACP());
        say(line);
        sayhex("getcommandline", GetCommandLineA());
        sayhex("lpcmdline", cmdline);
        sayhex("rule", rule_tail(GetCommandLineA()));
        return 0;
    }
    if (!strcmp(mode, "stdout")) {
        HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD n = 0;
        BOOL ok;
        snprintf(line, sizeof line, "handle=%p invalid=%d type=%lu\n", (void *)h,
                 h == INVALID_HANDLE_VALUE, h ? GetFileType(h) : 0);
        /* Written to the report first: the handle under test may be NULL. */
        say(line);
        SetLastError(0);
        ok = WriteFile(h, "one\r\ntwo\n\x00\xff|", 12, &n, NULL);
        snprintf(line, sizeof line, "write_ok=%d written=%lu status=%lu\n", ok, n, GetLastError());
        say(line);
        return 0;
    }
    if (!strcmp(mode, "msgbox")) {
        DWORD t0 = GetTickCount();
        int r = MessageBoxA(NULL, "Probe message box.", "pkgprobe", MB_OK | MB_ICONINFORMATION);
        snprintf(line, sizeof line, "msgbox=%d status=%lu ms=%lu\n", r, GetLastError(), GetTickCount() - t0);
        say(line);
        return r == IDOK ? 0 : 3;
    }
    return 2;
}
