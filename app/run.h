// The fixed order of one repair pass.
#pragma once

#include "actions/step.h"
#include "app/outcome.h"
#include "inspect/version_check.h"
#include "platform/win32.h"

// The operations a pass calls, so tests can watch the order with doubles.
// Each slot is named where the table is filled in, so two of the same type
// cannot change places unseen.
struct Phases {
    bool (*AcquireRunLock)();
    void (*EnableLogging)();
    bool (*InstallerIdle)();
    bool (*CheckDriverVersion)(RegisteredPackage* found);
    bool (*GetCurrentConfig)(const RegisteredPackage& found);
    StepResult (*PrepareSetup)(HINSTANCE instance);
    StepResult (*RemoveOldPackage)();
    void (*DeleteLeftovers)(const RegisteredPackage& found);
    StepResult (*InstallNewDriver)(HINSTANCE instance);
    void (*RecordOutcome)(const char* mode, const Outcome& outcome);
    void (*CloseLogFile)();
    void (*ReleaseRunLock)();
};

extern const Phases kProductPhases;

// Parses the tail, then shows the usage box or runs the phases. 0, or with
// -msi_exit_code the Windows Installer code of the outcome.
int RunSequence(HINSTANCE instance, char* tail, const Phases& phases);

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show);
