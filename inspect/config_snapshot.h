// The old installation's choices, recorded as one mask in the registry.
#pragma once

#include "platform/win32.h"

typedef DWORD ConfigFlags;

const ConfigFlags CFG_NO_UTILITY = 0x01;
const ConfigFlags CFG_NO_MONITOR = 0x02;
const ConfigFlags CFG_U1U2_DISABLE = 0x04;
const ConfigFlags CFG_U1U2_UTL_DISABLE = 0x08;
const ConfigFlags CFG_SET_SELSUS_MODE1 = 0x10;

const char* const kCurrentConfigValue = "CurrentConfig";

void GetCurrentConfig();
