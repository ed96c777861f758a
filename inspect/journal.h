// Where a removal of ours stands, kept beside CurrentConfig so that a run
// ended anywhere leaves the next one a record instead of a guess. Read with
// ReadRemovalStep (store/program_key.h); written here, with its log line.
#pragma once

#include "package/package.h"

// Logs the step, or the failure; false when it could not be stored.
bool WriteRemovalStep(DWORD step);
