// The one reset of the process state, for the unit tests' fixture and the
// fuzz targets alike.
#pragma once

#include "actions/install.h"
#include "app/host_resources.h"
#include "app/options.h"
#include "app/run_lock.h"
#include "log/log.h"
#include "platform/host/machine.h"

// The program started anew on the machine as it stands: every global of the
// logic back as a new process has it. The log off, its file and its
// identity's key closed, its names and counters cleared; no options (the
// detection mode among them); no run lock held; no setup held (its checked
// command line is read only while the setup is held); the string table in
// place. The version check and the store keep nothing between calls. A new
// global of the logic gets its reset here. The handles closed here are the
// old process's, on the machine it ran on, as Windows closes them when a
// process ends.
inline void NewProcess() {
    ResetLogState();
    ResetRunFlags();
    ReleaseRunLock();
    ReleaseSetup();
    RegisterStringTable();
}

// A new process on a new machine; the old process closes its log file on
// the machine that opened it, so it goes first.
inline void FreshMachine() {
    NewProcess();
    host::Reset();
}
