// The one reset of the process state, for the unit tests' fixture and the
// fuzz targets alike.
#pragma once

#include "app/host_resources.h"
#include "app/options.h"
#include "inspect/version_check.h"
#include "log/log.h"
#include "platform/host/machine.h"

// The program started anew on the machine as it stands: every global a run
// changes back as it was (the log off and its file closed, no options,
// nothing found by the version check), its string table in place. A new
// global of the logic gets its reset here.
inline void NewProcess() {
    ResetLogState();
    ResetRunFlags();
    RegisterStringTable();
}

// A new process on a new machine; the old process closes its log file on
// the machine that opened it, so it goes first.
inline void FreshMachine() {
    NewProcess();
    host::Reset();
}
