// Runs the new package's setup program with the recorded choices.
#pragma once

#include "actions/step.h"
#include "platform/win32.h"

// Waits instead while the journal says a removal's deletes wait for the
// restart and Windows still holds them.
StepResult InstallNewDriver(HINSTANCE instance);

// Asked before anything is removed, so that a run never leaves the machine
// with neither package: Done when the stored snapshot reads back (Failed
// with the read's status if not), the setup beside this program is a program
// this Windows can start and its command line, with the snapshot's switches,
// is whole (NoSetup if not). Logs only a failure.
// The setup stays held (nobody can write, delete or rename it or its
// folder) until ReleaseSetup, and InstallNewDriver carries out the plan made
// here, the snapshot's read among it, instead of making its own.
StepResult PrepareSetup(HINSTANCE instance);
void ReleaseSetup();
