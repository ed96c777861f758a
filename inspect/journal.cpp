#include "inspect/journal.h"

#include "log/log.h"

bool GetProgramDword(const char* name, DWORD* value) {
    HKEY key = nullptr;
    DWORD read = 0;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProgramKey, 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) {
        DWORD type = REG_NONE;
        DWORD size = sizeof read;
        status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&read), &size);
        if (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof read)) status = ERROR_INVALID_PARAMETER;
        RegCloseKey(key);
    }
    if (status == ERROR_SUCCESS) *value = read;
    return status == ERROR_SUCCESS;
}

bool ReadRemovalStep(DWORD* step) {
    *step = REMOVAL_DONE;
    // Only this program writes it, as a DWORD; anything else is no journal.
    return GetProgramDword(kRemovalStepValue, step);
}

bool SetProgramDword(const char* name, DWORD value, FailureLine failureLine) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProgramKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, "ERROR: RegCreateKeyEx failed (err=%d)\r\n", status);
    } else {
        status = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        if (status != ERROR_SUCCESS && failureLine == FailureLine::WithName) {
            WriteLog(LOG_ESSENTIAL, "ERROR: RegSetValueEx failed (%s, err=%d)\r\n", name, status);
        } else if (status != ERROR_SUCCESS) {
            WriteLog(LOG_ESSENTIAL, "ERROR: RegSetValueEx failed (err=%d)\r\n", status);
        }
        RegCloseKey(key);
    }
    return status == ERROR_SUCCESS;
}

bool WriteRemovalStep(DWORD step) {
    bool stored = SetProgramDword(kRemovalStepValue, step, FailureLine::WithName);
    if (stored) WriteLog(LOG_INFO, "%s=%u\r\n", kRemovalStepValue, static_cast<unsigned>(step));
    return stored;
}
