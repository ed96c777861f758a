#include "app/options.h"

#include "platform/win32.h"

RunFlags g_runFlags = {};

void ParseCommandLine(char* tail) {
    if (tail == nullptr) return;
    for (char* p = tail; *p != '\0'; ++p) {
        if (*p == '\t') *p = ' ';
    }

    char* remaining = tail;
    while (remaining != nullptr) {
        StrTrimA(remaining, " ");
        char* token = remaining;
        char* blank = StrChrA(token, ' ');
        if (blank != nullptr) {
            *blank = '\0';
            remaining = blank + 1;
        } else {
            remaining = nullptr;
        }

        if (lstrcmpiA(token, "-enable_logging") == 0) {
            g_runFlags.LoggingRequested = true;
        } else if (lstrcmpiA(token, "-uninstall_only") == 0) {
            g_runFlags.UninstallOnly = true;
        } else if (lstrcmpiA(token, "-install_only") == 0) {
            g_runFlags.InstallOnly = true;
        } else if (lstrcmpiA(token, "-msi_exit_code") == 0) {
            g_runFlags.InstallerExitCode = true;
        } else if (lstrcmpiA(token, "-detect_only") == 0) {
            g_runFlags.DetectOnly = true;
        } else if (token[0] != '\0') {
            g_runFlags.ShowUsage = true;
        }
    }
}

char* CommandTail(char* commandLine) {
    char* p = commandLine;
    bool quoted = false;
    while (*p != '\0') {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c <= ' ') {
            break;
        } else if (IsDBCSLeadByte(c) && p[1] != '\0') {
            ++p;
        }
        ++p;
    }
    while (*p != '\0' && static_cast<unsigned char>(*p) <= ' ') ++p;
    return p;
}

void ResetRunFlags() { g_runFlags = RunFlags{}; }
