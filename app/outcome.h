// How a run ended: one word of a small set, recorded beside CurrentConfig
// and, on request, the process's exit code in Windows Installer's terms.
#pragma once

#include "platform/win32.h"

struct Outcome {
    const char* word;  // "started" (until the end), "repaired", "installed", "removed", "nothing-to-do",
                       // "restart-needed", "no-setup", "setup-failed", "removal-failed", "busy",
                       // "old-package-installed"
    DWORD status;      // the exit code or platform status behind it; 0 when done
};

// 0 done, 3010 done with a restart needed, 1618 retry later, 1603 failed.
DWORD InstallerExitCode(const Outcome& outcome);

// Before the run's first change: the record says "started" (status 0) until
// RecordOutcome replaces it, so a run killed on the way leaves that word.
// A failure costs nothing here.
void RecordStart(const char* mode);

// Writes the record under the program's key; a failure costs one log line.
void RecordOutcome(const char* mode, const Outcome& outcome);
