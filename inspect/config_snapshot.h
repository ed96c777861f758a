// The old installation's choices, recorded as one mask in the registry.
#pragma once

#include "package/package.h"

void GetCurrentConfig();

// The mask an earlier run stored, read without a log line; false when none
// can be read.
bool ReadStoredConfig(ConfigFlags* mask);
