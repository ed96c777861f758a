// The old installation's choices, recorded as one mask in the registry.
#pragma once

#include "inspect/version_check.h"
#include "log/log.h"
#include "package/package.h"
#include "store/program_key.h"

// True when a snapshot is stored for the removal: taken now, or the one an
// earlier run took before its removal began (the journal says so, and
// Windows Installer has not been given the old package again since).
bool GetCurrentConfig(const RegisteredPackage& found);

// Past Windows Installer's step of a removal of ours (the journal at the
// entry's or the folder's step) the package is gone from Windows Installer
// for certain. An old version in its entry then is a package installed
// again; one in the InstallShield entry alone is what that removal could
// not delete, no package. `step` is the journal's, as ReadRemovalStep reads it.
inline bool RemovedPastInstaller(const RegisteredPackage& found, DWORD* step) {
    ReadRemovalStep(step);
    // 2, 3, 6 and 7: the entry's and the folder's steps, with a restart owed or not.
    return (*step & REMOVAL_FOLDER) >= REMOVAL_ENTRY && !found.installerEntryOld;
}

// The line of a read of the stored mask (ReadSnapshot reads it without
// one): the mask, or the failure's.
void LogStoredConfig(const KeyResult& read, ConfigFlags mask);
