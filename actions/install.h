// Runs the new package's setup program with the recorded choices.
#pragma once

#include "platform/win32.h"

DWORD InstallNewDriver(HINSTANCE instance);

// Whether the setup program is there to be started, asked before anything is
// removed so that a run never leaves the machine with neither package.
// Logs only a failure.
bool SetupAvailable(HINSTANCE instance);
