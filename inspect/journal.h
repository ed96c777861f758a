// Where a removal of ours stands, kept beside CurrentConfig so that a run
// ended anywhere leaves the next one a record instead of a guess; and the
// reading and writing of DWORDs under the program's key that it shares.
#pragma once

#include "package/package.h"

// False when no journal is stored; `step` is then REMOVAL_DONE. Any value
// but a DWORD of 0 reads as a removal begun: one this program does not write
// reads as REMOVAL_MSIEXEC.
bool ReadRemovalStep(DWORD* step);
// Logs the step, or the failure; false when it could not be stored.
bool WriteRemovalStep(DWORD step);

// A DWORD under the program's key: false (and `value` untouched) when it
// is missing or of another type or size.
bool GetProgramDword(const char* name, DWORD* value);

// How a failed write names the value: CurrentConfig's line has kept its
// words from the start.
enum class FailureLine { Plain, WithName };

// A DWORD under the program's key, the key made when it is missing; either
// failure is logged. False when the value could not be stored.
bool SetProgramDword(const char* name, DWORD value, FailureLine failureLine);
