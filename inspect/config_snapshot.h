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

// The line of a read of the stored mask (ReadSnapshot reads it without
// one): the mask, or the failure's.
void LogStoredConfig(const KeyResult& read, ConfigFlags mask);
