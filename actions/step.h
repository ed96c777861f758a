// How a step of the repair that changes the machine ended: the run's
// outcome is made of these.
#pragma once

#include "platform/win32.h"

enum class StepEnd {
    Done,
    RestartNeeded,  // done; Windows must restart to finish it
    Busy,           // another installation is going on: left to the next run
    NoSetup,        // no setup that this run could start
    OldPackage,     // the old package is still installed: nothing started
    Failed,
};

struct StepResult {
    StepEnd end;
    DWORD status;  // the exit code or platform status behind it; 0 when done
};

// Windows Installer's "done, but a restart is needed" (or "started").
inline bool NeedsRestart(DWORD exitCode) {
    return exitCode == ERROR_SUCCESS_REBOOT_REQUIRED || exitCode == ERROR_SUCCESS_REBOOT_INITIATED;
}

// What a started installer's exit code means.
inline StepResult FromExitCode(DWORD exitCode) {
    if (exitCode == 0) return {StepEnd::Done, 0};
    if (NeedsRestart(exitCode)) return {StepEnd::RestartNeeded, exitCode};
    if (exitCode == ERROR_INSTALL_ALREADY_RUNNING) return {StepEnd::Busy, exitCode};
    return {StepEnd::Failed, exitCode};
}
