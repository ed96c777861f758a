// Whether an old 2.0 or 2.1 package is registered.
#pragma once

#include "package/package.h"
#include "platform/win32.h"

struct VersionQuad {
    int32_t part[4];  // major, minor, build, revision
};

// What the check found registered under the old product code, whatever
// the version.
struct RegisteredPackage {
    // Either uninstall entry exists, or could not be told missing: a
    // package of that code may be installed.
    bool anyEntry;
    // Windows Installer's own entry reports an old version: Windows
    // Installer holds the old package now.
    bool installerEntryOld;
};

// The entry's version text; `keyMissing`, when given, tells a missing key
// from a missing or unreadable value, which both fail with the same status.
DWORD GetDisplayVersion(const char* keyPath, char* buffer, DWORD* size, bool* keyMissing = nullptr);
bool GetVersionInfo(const char* keyPath, VersionQuad* quad, bool* keyMissing = nullptr);
// Whether a version is one of the old 2.0 and 2.1 the repair is for.
bool IsAffected(const VersionQuad& quad);
bool CheckDriverVersion(RegisteredPackage* found);
