// Runs the new package's setup program with the recorded choices.
#pragma once

#include "actions/step.h"
#include "platform/win32.h"

// Waits instead while the journal says a removal's deletes wait for the
// restart and Windows still holds them.
StepResult InstallNewDriver(HINSTANCE instance);

// Asked before anything is removed, so that a run never leaves the machine
// with neither package: 0 when the setup beside this program is a program
// this Windows can start and its command line, with the switches of the
// stored snapshot, is whole. Logs only a failure.
// The setup stays held (nobody can write, delete or rename it or its
// folder) until ReleaseSetup, and InstallNewDriver starts the command line
// checked here.
DWORD PrepareSetup(HINSTANCE instance);
void ReleaseSetup();
