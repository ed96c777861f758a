// Depth-first removal of a folder tree.
#pragma once

#include "platform/win32.h"

// 0 when the folder could be listed, else the status of the listing.
DWORD DeleteDirectory(const WCHAR* path);
