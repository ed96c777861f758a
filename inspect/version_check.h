// Whether an old 2.0 or 2.1 package is registered.
#pragma once

#include "platform/win32.h"

struct VersionQuad {
    int32_t part[4];  // major, minor, build, revision
};

DWORD GetDisplayVersion(const char* keyPath, char* buffer, DWORD* size);
bool GetVersionInfo(const char* keyPath, VersionQuad* quad);
bool CheckDriverVersion();

// Whether the last check found an old version in the Windows Installer
// entry: Windows Installer then still knows the old package as a whole.
bool InstallerEntryIsOld();
// Back to a process that has made no check. For tests.
void ResetVersionCheck();
