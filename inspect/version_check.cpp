#include "inspect/version_check.h"

#include "log/log.h"
#include "package/package.h"

// "DisplayVersion" is read into this many bytes, its terminator included.
static const DWORD kVersionTextSize = 128;

DWORD GetDisplayVersion(const char* keyPath, char* buffer, DWORD* size, bool* keyMissing) {
    TraceEnter("GetDisplayVersion");
    DWORD capacity = *size;
    HKEY key = nullptr;

    WriteLog(LOG_INFO, "Open registry key - [%s]\r\n", keyPath);
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key);
    if (keyMissing != nullptr) *keyMissing = status == ERROR_FILE_NOT_FOUND;
    if (status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, kRegOpenFailedLine, keyPath, status);
    } else {
        status = RegQueryValueExA(key, kDisplayVersionValue, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), size);
        if (status != ERROR_SUCCESS) {
            WriteLog(LOG_ESSENTIAL, kRegQueryFailedLine, kDisplayVersionValue, status);
        } else if (capacity > 0) {
            // The type is not asked for, so the bytes need not end in a
            // terminator: end the text within what was read, never after it.
            buffer[*size < capacity ? *size : capacity - 1] = '\0';
        }
        RegCloseKey(key);
    }

    TraceExit("GetDisplayVersion");
    return static_cast<DWORD>(status);
}

// Components missing from a short text read as an empty text and 0, as
// Windows Installer reads a short version: a bare "2" is 2.0.0.0.
static void SplitVersion(char* text, VersionQuad* quad) {
    char noText[] = "";
    char* rest = text;  // nullptr once the text has ended without a full stop
    for (int i = 0; i < 4; ++i) {
        char* component = rest != nullptr ? rest : noText;
        if (rest != nullptr) {
            char* stop = StrChrA(rest, '.');
            if (stop != nullptr) {
                *stop = '\0';
                rest = stop + 1;
            } else {
                rest = nullptr;
            }
        }
        quad->part[i] = StrToIntA(component);
        WriteLog(LOG_DETAIL, "[%d] %s --> %d\r\n", i, component, quad->part[i]);
    }
}

bool GetVersionInfo(const char* keyPath, VersionQuad* quad, bool* keyMissing) {
    TraceEnter("GetVersionInfo");
    char text[kVersionTextSize];
    DWORD size = kVersionTextSize;

    bool found = GetDisplayVersion(keyPath, text, &size, keyMissing) == ERROR_SUCCESS;
    if (found) SplitVersion(text, quad);

    TraceExit("GetVersionInfo");
    return found;
}

// Only the old 2.0 and 2.1 packages need the repair; build and revision do not matter.
bool IsAffected(const VersionQuad& quad) { return quad.part[0] == 2 && (quad.part[1] == 0 || quad.part[1] == 1); }

bool CheckDriverVersion(RegisteredPackage* found) {
    TraceEnter("CheckDriverVersion");
    bool result = false;
    found->anyEntry = false;
    found->installerEntryOld = false;

    // Every entry is read; either one reporting an old version suffices.
    for (const UninstallEntry& entry : kUninstallEntries) {
        VersionQuad quad;
        bool keyMissing = false;
        if (GetVersionInfo(entry.keyPath, &quad, &keyMissing)) {
            WriteLog(LOG_ESSENTIAL, "%s=%d.%d.%d.%d\r\n", entry.label, quad.part[0], quad.part[1], quad.part[2],
                     quad.part[3]);
            if (IsAffected(quad)) {
                result = true;
                if (entry.kind == EntryKind::Installer) found->installerEntryOld = true;
            }
        }
        if (!keyMissing) found->anyEntry = true;
    }

    TraceExit("CheckDriverVersion");
    return result;
}
