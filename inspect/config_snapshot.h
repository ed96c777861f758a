// The old installation's choices, recorded as one mask in the registry.
#pragma once

#include "inspect/version_check.h"
#include "log/log.h"
#include "package/package.h"

// True when a snapshot is stored for the removal: taken now, or the one an
// earlier run took before its removal began (the journal says so, and
// Windows Installer has not been given the old package again since).
bool GetCurrentConfig(const RegisteredPackage& found);

// The mask an earlier run stored, with its line or the failure's; false,
// and 0, when none can be read (ReadSnapshot reads it without a line).
bool ReadStoredConfig(ConfigFlags* mask);
