#include "inspect/config_snapshot.h"

#include "inspect/package.h"
#include "log/log.h"
#include "platform/bounded_text.h"

static const char kApplicationTail[] = "\\Talvery Electronics\\Portavia\\Application\\";
static const char kHubParameters[] = "SYSTEM\\CurrentControlSet\\Services\\hcx3hub\\Parameters";
static const char kControllerParameters[] = "SYSTEM\\CurrentControlSet\\Services\\hcx3xhc\\Parameters";

static HANDLE OpenCompanionFile(const char* path) {
    WriteLog(LOG_INFO, "Open file - [%s]\r\n", path);
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

static ConfigFlags ProbeCompanionPrograms() {
    ConfigFlags found = 0;
    PathText folder;
    PathText utility;
    PathText monitor;

    DWORD length = GetEnvironmentVariableA("ProgramFiles", folder.text, PathText::kCapacity);
    DWORD status = length == 0 ? GetLastError() : ERROR_SUCCESS;
    // A cut path could name another file: a value too long for the buffer, or
    // one that leaves no room for the program paths, is not probed at all and
    // counts as a failed lookup, so both programs stay counted as installed.
    bool usable = length != 0 && length < PathText::kCapacity && folder.Append(kApplicationTail) &&
                  utility.Format("%shcx3utl.exe", folder.text) && monitor.Format("%shcx3mon.exe", folder.text);
    if (!usable) {
        if (length != 0) status = ERROR_INSUFFICIENT_BUFFER;
        WriteLog(LOG_ESSENTIAL, "ERROR: GetEnvironmentVariable failed (err=%d)\r\n", static_cast<int>(status));
    } else {
        HANDLE file = OpenCompanionFile(utility.text);
        if (file != INVALID_HANDLE_VALUE) {
            WriteLog(LOG_INFO, "Utility program installed\r\n");
            CloseHandle(file);
        } else {
            WriteLog(LOG_ESSENTIAL, "Utility program not installed\r\n");
            found |= CFG_NO_UTILITY;
        }

        file = OpenCompanionFile(monitor.text);
        if (file != INVALID_HANDLE_VALUE) {
            WriteLog(LOG_INFO, "Monitor program installed\r\n");
            CloseHandle(file);
        } else {
            WriteLog(LOG_ESSENTIAL, "Monitor program not installed\r\n");
            found |= CFG_NO_MONITOR;
        }
    }
    return found;
}

// The type is not examined; zeroing first makes a value shorter than 4 bytes
// read as its own bytes, with nothing left over from the value read before.
static LSTATUS QueryParameter(HKEY key, const char* name, DWORD* number) {
    *number = 0;
    DWORD size = sizeof *number;
    return RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(number), &size);
}

struct DriverValue {
    const char* name;
    const char* failurePrefix;  // not every failure line is marked as an error
    ConfigFlags bit;
    bool setWhenZero;  // else set when the value is not 0
};

// Each key's values, read in this order.
static const DriverValue kHubValues[] = {
    {"SSLinkTimeoutMode", "", CFG_U1U2_DISABLE, true},
    {"PMUtlEnable", "", CFG_U1U2_UTL_DISABLE, true},
    {"SelectiveSuspendMode", "ERROR: ", CFG_SET_SELSUS_MODE1, true},
};
static const DriverValue kControllerValues[] = {
    {"DisableSSLinkPM", "ERROR: ", CFG_U1U2_DISABLE, false},
};

static ConfigFlags ReadDriverParameters(const char* keyPath, const DriverValue* values, size_t count) {
    ConfigFlags found = 0;
    HKEY key = nullptr;
    DWORD number = 0;

    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, "ERROR: RegOpenKeyEx failed (%s, err=%d)\r\n", keyPath, status);
    } else {
        for (size_t i = 0; i < count; ++i) {
            const DriverValue& value = values[i];
            status = QueryParameter(key, value.name, &number);
            if (status == ERROR_SUCCESS) {
                WriteLog(LOG_ESSENTIAL, "%s=%d\r\n", value.name, static_cast<int>(number));
                if ((number == 0) == value.setWhenZero) found |= value.bit;
            } else {
                WriteLog(LOG_ESSENTIAL, "%sRegQueryValueEx failed (%s) (err=%d)\r\n", value.failurePrefix, value.name,
                         status);
            }
        }
        RegCloseKey(key);
    }
    return found;
}

// A mask of 0 is stored as no key at all; the installation then reads nothing
// and adds no switch. The parent key is left alone.
static void StoreConfig(ConfigFlags mask) {
    if (mask == 0) {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProgramKey);
    } else {
        HKEY key = nullptr;
        LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProgramKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) {
            WriteLog(LOG_ESSENTIAL, "ERROR: RegCreateKeyEx failed (err=%d)\r\n", status);
        } else {
            status = RegSetValueExA(key, kCurrentConfigValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mask),
                                    sizeof mask);
            if (status != ERROR_SUCCESS) WriteLog(LOG_ESSENTIAL, "ERROR: RegSetValueEx failed (err=%d)\r\n", status);
            RegCloseKey(key);
        }
    }
}

void GetCurrentConfig() {
    TraceEnter("GetCurrentConfig");

    // Each source is read whatever happened to the one before.
    ConfigFlags mask = ProbeCompanionPrograms();
    mask |= ReadDriverParameters(kHubParameters, kHubValues, sizeof kHubValues / sizeof kHubValues[0]);
    mask |= ReadDriverParameters(kControllerParameters, kControllerValues,
                                 sizeof kControllerValues / sizeof kControllerValues[0]);
    WriteLog(LOG_INFO, "CurrentConfig=0x%X\r\n", mask);
    StoreConfig(mask);

    TraceExit("GetCurrentConfig");
}
