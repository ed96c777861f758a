#include "inspect/config_snapshot.h"

#include "inspect/journal.h"
#include "log/log.h"
#include "platform/bounded_text.h"
#include "platform/environment.h"

static bool ProbeCompanion(const Companion& companion, const WCHAR* path) {
    WriteLog(LOG_INFO, "Open file - [%s]\r\n", AsLogged(path).text);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool installed = file != INVALID_HANDLE_VALUE;
    if (installed) {
        WriteLog(LOG_INFO, "%s program installed\r\n", companion.label);
        CloseHandle(file);
    } else {
        WriteLog(LOG_ESSENTIAL, "%s program not installed\r\n", companion.label);
    }
    return installed;
}

static ConfigFlags ProbeCompanionPrograms() {
    ConfigFlags found = 0;
    WidePath folder;
    WidePath programs[CountOf(kCompanions)];

    DWORD status = GetFolderVariable(kProgramFilesVariable, &folder);
    // A cut path could name another file: a folder that leaves no room for
    // the program paths is not probed at all and counts as a failed lookup,
    // so both programs stay counted as installed.
    if (status == ERROR_SUCCESS && !folder.Append(kApplicationTail)) status = ERROR_INSUFFICIENT_BUFFER;
    for (size_t i = 0; status == ERROR_SUCCESS && i < CountOf(kCompanions); ++i) {
        programs[i].CopyFrom(folder);
        if (!programs[i].Append(kCompanions[i].program)) status = ERROR_INSUFFICIENT_BUFFER;
    }

    if (status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, kEnvironmentFailedLine, static_cast<int>(status));
    } else {
        for (size_t i = 0; i < CountOf(kCompanions); ++i) {
            if (!ProbeCompanion(kCompanions[i], programs[i].text)) found |= kCompanions[i].bit;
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

// The values of one driver key.
static ConfigFlags ReadDriverKey(const DriverKey& driver) {
    ConfigFlags found = 0;
    HKEY key = nullptr;
    DWORD number = 0;

    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, driver.keyPath, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, kRegOpenFailedLine, driver.keyPath, status);
    } else {
        for (size_t i = 0; i < driver.count; ++i) {
            const DriverValue& value = driver.values[i];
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

// Key by key, in the table's order; a key that cannot be opened costs only its own values.
static ConfigFlags ReadDriverParameters() {
    ConfigFlags found = 0;
    for (const DriverKey& driver : kDriverKeys) found |= ReadDriverKey(driver);
    return found;
}

// Stored as it is, 0 included: a mask of 0 overwrites an earlier mask, and
// tells a later run that this snapshot was taken.
static bool StoreConfig(ConfigFlags mask) {
    KeyResult result = WriteSnapshot(mask);
    if (!result.keyOpened) {
        WriteLog(LOG_ESSENTIAL, kRegCreateFailedLine, result.status);
    } else if (result.status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, "ERROR: RegSetValueEx failed (err=%d)\r\n", result.status);
    }
    return result.status == ERROR_SUCCESS;
}

void LogStoredConfig(const KeyResult& result, ConfigFlags mask) {
    if (!result.keyOpened) {
        WriteLog(LOG_ESSENTIAL, kRegOpenFailedLine, kProgramKey, result.status);
    } else if (result.status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, kRegQueryFailedLine, kCurrentConfigValue, result.status);
    } else {
        WriteLog(LOG_INFO, "CurrentConfig=0x%X\r\n", mask);
    }
}

// At its first step a removal of ours keeps the snapshot whatever the
// entries say; past it, while no package was installed again since. Done
// (no journal reads so), or done apart from the restart: a package found
// now is a new one.
static bool RemovalOfOursUnderWay(const RegisteredPackage& found, DWORD* step) {
    return RemovedPastInstaller(found, step) || *step == REMOVAL_MSIEXEC;
}

bool GetCurrentConfig(const RegisteredPackage& found) {
    TraceEnter("GetCurrentConfig");
    bool stored = false;

    DWORD step;        // set by the reads
    ConfigFlags kept;
    if (RemovalOfOursUnderWay(found, &step) && ReadSnapshot(&kept).status == ERROR_SUCCESS) {
        // A removal of ours began after this snapshot was taken: what is
        // left of the package would read as choices nobody made.
        WriteLog(LOG_ESSENTIAL, "CurrentConfig=0x%X kept: an earlier run began the removal (%s=%u)\r\n", kept,
                 kRemovalStepValue, static_cast<unsigned>(step));
        stored = true;
    } else {
        // Each source is read whatever happened to the one before.
        ConfigFlags mask = ProbeCompanionPrograms();
        mask |= ReadDriverParameters();
        WriteLog(LOG_INFO, "CurrentConfig=0x%X\r\n", mask);
        stored = StoreConfig(mask);
    }

    TraceExit("GetCurrentConfig");
    return stored;
}
