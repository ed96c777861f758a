#include "inspect/journal.h"

#include "log/log.h"

bool ReadRemovalStep(DWORD* step) {
    HKEY key = nullptr;
    DWORD value = REMOVAL_DONE;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProgramKey, 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) {
        DWORD type = REG_NONE;
        DWORD size = sizeof value;
        status = RegQueryValueExA(key, kRemovalStepValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
        // Only this program writes it, as a DWORD; anything else is no journal.
        if (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof value)) status = ERROR_INVALID_PARAMETER;
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) value = REMOVAL_DONE;
    *step = value;
    return status == ERROR_SUCCESS;
}

bool WriteRemovalStep(DWORD step) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProgramKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, "ERROR: RegCreateKeyEx failed (err=%d)\r\n", status);
    } else {
        status = RegSetValueExA(key, kRemovalStepValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&step), sizeof step);
        if (status != ERROR_SUCCESS) {
            WriteLog(LOG_ESSENTIAL, "ERROR: RegSetValueEx failed (%s, err=%d)\r\n", kRemovalStepValue, status);
        } else {
            WriteLog(LOG_INFO, "%s=%u\r\n", kRemovalStepValue, static_cast<unsigned>(step));
        }
        RegCloseKey(key);
    }
    return status == ERROR_SUCCESS;
}
