// How a run ended: one word of a small set, recorded beside CurrentConfig
// and, on request, the process's exit code in Windows Installer's terms.
#pragma once

#include "platform/win32.h"

enum class OutcomeKind : unsigned char {
    Repaired,
    Installed,
    Removed,
    NothingToDo,
    RestartNeeded,
    NoSetup,
    SetupFailed,
    RemovalFailed,
    Busy,
    OldPackageInstalled,
    Started,
};

// What each outcome is called everywhere, in OutcomeKind's order: the
// record's word, the exit code with -msi_exit_code (0 done, 3010 done with a
// restart needed, 1618 retry later, 1603 failed) and the detection line's
// phrase. README.md, docs/deployment.md and deploy/detect.ps1 are held to it
// by a test. What each means is said above its row.
struct OutcomeRow {
    const char* word;
    DWORD exitCode;
    const char* phrase;
};
inline constexpr OutcomeRow kOutcomes[] = {
    // the old package removed, the setup ended with 0
    {"repaired", ERROR_SUCCESS, "repaired the machine"},
    // nothing removed, the setup ended with 0
    {"installed", ERROR_SUCCESS, "installed the new package"},
    // -uninstall_only removed the old package
    {"removed", ERROR_SUCCESS, "removed the old package"},
    // -uninstall_only found no old package, or both phase options were given
    {"nothing-to-do", ERROR_SUCCESS, "found nothing to do"},
    // done, but the removal or the setup wants a restart
    {"restart-needed", ERROR_SUCCESS_REBOOT_REQUIRED, "needs a restart to finish"},
    // no setup this run could start
    {"no-setup", ERROR_INSTALL_FAILURE, "found no setup"},
    // the setup failed or could not be started
    {"setup-failed", ERROR_INSTALL_FAILURE, "saw the setup fail"},
    // the removal failed, or the choices or the journal could not be written
    {"removal-failed", ERROR_INSTALL_FAILURE, "saw the removal fail"},
    // Windows Installer stayed busy with another installation
    {"busy", ERROR_INSTALL_ALREADY_RUNNING, "found Windows Installer busy"},
    // -install_only found the old package still registered
    {"old-package-installed", ERROR_INSTALL_FAILURE, "found the old package still installed"},
    // the record until the run's end: a run killed on the way leaves it
    // (never an exit code: the record is replaced before the process ends)
    {"started", ERROR_SUCCESS, "did not finish"},
};

inline const OutcomeRow& RowOf(OutcomeKind kind) { return kOutcomes[static_cast<unsigned>(kind)]; }

struct Outcome {
    OutcomeKind kind;
    DWORD status;  // the exit code or platform status behind it; 0 when done
    const char* word() const { return RowOf(kind).word; }
};

inline DWORD InstallerExitCode(const Outcome& outcome) { return RowOf(outcome.kind).exitCode; }

// Before the run's first change: the record says "started" (status 0) until
// RecordOutcome replaces it, so a run killed on the way leaves that word.
// A failure costs nothing here.
void RecordStart(const char* mode);

// Writes the record under the program's key; a failure costs one log line.
void RecordOutcome(const char* mode, const Outcome& outcome);
