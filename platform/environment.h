// Environment variables that name a folder ("Temp", "ProgramFiles").
#pragma once

#include "platform/bounded_text.h"

// 0 and the value; or the status of a missing or empty variable; or
// ERROR_INSUFFICIENT_BUFFER for a value the buffer cannot hold, which is
// never used cut short. On failure the buffer holds no usable text.
DWORD GetFolderVariable(const WCHAR* name, WidePath* value);
