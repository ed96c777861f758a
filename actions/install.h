// Runs the new package's setup program with the recorded choices.
#pragma once

#include "platform/win32.h"

DWORD InstallNewDriver(HINSTANCE instance);
