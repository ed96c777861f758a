// How a run ended: one word of a small set, recorded beside CurrentConfig
// and, on request, the process's exit code in Windows Installer's terms.
#pragma once

#include <stddef.h>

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
// by a test. What each means is said above its row (app/outcome.cpp).
struct OutcomeRow {
    const char* word;
    DWORD exitCode;
    const char* phrase;
};
// Defined once (app/outcome.cpp), so its texts are in the image once.
const size_t kOutcomeCount = static_cast<size_t>(OutcomeKind::Started) + 1;
extern const OutcomeRow kOutcomes[kOutcomeCount];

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
