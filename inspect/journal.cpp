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
    HKEY key = nullptr;
    DWORD type = REG_NONE;
    DWORD read = 0;
    DWORD size = sizeof read;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProgramKey, 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) {
        status = RegQueryValueExA(key, kRemovalStepValue, nullptr, &type, reinterpret_cast<LPBYTE>(&read), &size);
        RegCloseKey(key);
    }
    if (status == ERROR_FILE_NOT_FOUND) return false;
    // Only a DWORD 0 says no removal is under way. A value this program does
    // not write (another type or number, one that cannot be read) still says
    // a removal began: it reads as the first step, which keeps the most.
    bool known = status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof read && read <= REMOVAL_RESTART;
    *step = known ? read : static_cast<DWORD>(REMOVAL_MSIEXEC);
    return true;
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
