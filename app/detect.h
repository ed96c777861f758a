// The detection rule, answered by the tool's own version check: whether this
// machine is repaired, as one line and a small exit code.
#pragma once

#include "app/run.h"

enum DetectionCode {
    DETECT_REPAIRED = 0,
    DETECT_OLD_VERSION = 1,   // an old 2.0 or 2.1 version is still registered
    DETECT_NEW_MISSING = 2,   // no old version, but the new package is not registered
    DETECT_CANNOT_JUDGE = 3,  // an entry the check could not read
};

// Reads, changes nothing (the log only when asked for): prints the line on
// standard output, or else on the console this program was started from,
// and returns its code.
int DetectRepair(const Phases& phases);
