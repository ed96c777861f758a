#include "actions/install.h"

#include <string.h>

#include "actions/exec.h"
#include "inspect/config_snapshot.h"
#include "inspect/package.h"
#include "log/log.h"
#include "platform/bounded_text.h"

struct SetupSwitch {
    ConfigFlags bit;
    const char* line;
    const char* text;
};

// In the order they go on the command line.
static const SetupSwitch kSwitches[] = {
    {CFG_NO_UTILITY, "No utility ==> add /v\"NO_UTILITY=1\"\r\n", " /v\"NO_UTILITY=1\""},
    {CFG_NO_MONITOR, "No monitor ==> add /v\"NO_MONITOR=1\"\r\n", " /v\"NO_MONITOR=1\""},
    {CFG_U1U2_DISABLE, "Disable U1/U2 ==> add /v\"U1U2_DISABLE=1\"\r\n", " /v\"U1U2_DISABLE=1\""},
    {CFG_U1U2_UTL_DISABLE, "Disable utility U1/U2 checkbox ==> add /v\"U1U2_UTL_DISABLE=1\"\r\n",
     " /v\"U1U2_UTL_DISABLE=1\""},
    {CFG_SET_SELSUS_MODE1, "Disable selective suspend ==> add /v\"SET_SELSUS_MODE1=1\"\r\n",
     " /v\"SET_SELSUS_MODE1=1\""},
};

static const DWORD kTooLong = ERROR_FILENAME_EXCED_RANGE;

static void LogPathTooLong(const char* path) {
    WriteLog(LOG_ESSENTIAL, "ERROR: path too long (%s, err=%d)\r\n", path, static_cast<int>(kTooLong));
}

static void LogCommandLineTooLong() {
    WriteLog(LOG_ESSENTIAL, "ERROR: command line too long (err=%d)\r\n", static_cast<int>(kTooLong));
}

// The recorded choices; 0 where nothing could be read.
static ConfigFlags ReadSnapshot() {
    ConfigFlags mask = 0;
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProgramKey, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, "ERROR: RegOpenKeyEx failed (%s, err=%d)\r\n", kProgramKey, static_cast<int>(status));
    } else {
        DWORD size = sizeof mask;
        status = RegQueryValueExA(key, kCurrentConfigValue, nullptr, nullptr, reinterpret_cast<LPBYTE>(&mask), &size);
        if (status == ERROR_SUCCESS) {
            WriteLog(LOG_INFO, "CurrentConfig=0x%X\r\n", mask);
        } else {
            // A failed query may have left bytes behind.
            mask = 0;
            WriteLog(LOG_ESSENTIAL, "ERROR: RegQueryValueEx failed (%s, err=%d)\r\n", kCurrentConfigValue,
                     static_cast<int>(status));
        }
        RegCloseKey(key);
    }
    return mask;
}

// This program's folder, without a trailing backslash.
static bool GetModuleFolder(HINSTANCE instance, PathText* folder, DWORD* status) {
    DWORD length = GetModuleFileNameA(instance, folder->text, static_cast<DWORD>(folder->kCapacity));
    if (length == 0) {
        *status = GetLastError();
        WriteLog(LOG_ESSENTIAL, "ERROR: GetModuleFileName failed (err=%d)\r\n", static_cast<int>(*status));
        return false;
    }
    if (length >= folder->kCapacity) {
        // A full buffer means the path was cut; older systems leave it unterminated.
        folder->text[folder->kCapacity - 1] = '\0';
        *status = kTooLong;
        LogPathTooLong(folder->text);
        return false;
    }
    WriteLog(LOG_INFO, "ModuleFileName=[%s]\r\n", folder->text);
    // StrChrA steps over double-byte characters, whose second byte may be a backslash.
    char* last = nullptr;
    for (char* at = StrChrA(folder->text, '\\'); at != nullptr; at = StrChrA(at + 1, '\\')) last = at;
    if (last != nullptr) *last = '\0';
    WriteLog(LOG_INFO, "ModuleFileDirectory=[%s]\r\n", folder->text);
    return true;
}

// The setup's path quoted as one token, then one switch per recorded choice.
static bool BuildCommandLine(const char* folder, const char* setupName, ConfigFlags mask, PathText* commandLine) {
    if (!commandLine->Format("\"%s\\%s\"", folder, setupName)) {
        LogCommandLineTooLong();
        return false;
    }
    for (const SetupSwitch& option : kSwitches) {
        if (!(mask & option.bit)) continue;
        WriteLog(LOG_INFO, "%s", option.line);
        if (!commandLine->Append(option.text)) {
            LogCommandLineTooLong();
            return false;
        }
    }
    return true;
}

DWORD InstallNewDriver(HINSTANCE instance) {
    TraceEnter("InstallNewDriver");
    DWORD result = 0;
    HANDLE find = INVALID_HANDLE_VALUE;
    PathText folder;
    PathText pattern;
    PathText commandLine;
    WIN32_FIND_DATAA setup;
    memset(&setup, 0, sizeof setup);

    ConfigFlags mask = ReadSnapshot();
    bool ready = GetModuleFolder(instance, &folder, &result);
    if (ready && !pattern.Format("%s\\TALVERY-USB3-Host-Driver-21*-setup.exe", folder.text)) {
        result = kTooLong;
        LogPathTooLong(pattern.text);
        ready = false;
    }
    if (ready) {
        find = FindFirstFileA(pattern.text, &setup);
        if (find == INVALID_HANDLE_VALUE) {
            result = GetLastError();
            WriteLog(LOG_ESSENTIAL, "ERROR: FindFirstFile failed (err=%d)\r\n", static_cast<int>(result));
            ready = false;
        }
    }
    if (ready) {
        WriteLog(LOG_INFO, "File - attrib=0x%X, name=%s\r\n", setup.dwFileAttributes, setup.cFileName);
        if (!BuildCommandLine(folder.text, setup.cFileName, mask, &commandLine)) {
            result = kTooLong;
            ready = false;
        }
    }
    if (ready) result = ExecCmd(&commandLine);

    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    TraceExit("InstallNewDriver");
    return result;
}
