#include "actions/removal.h"

#include "actions/delete_directory.h"
#include "actions/exec.h"
#include "inspect/config_snapshot.h"
#include "log/log.h"
#include "package/package.h"
#include "platform/bounded_text.h"
#include "platform/environment.h"

void UninstallOldDriver() {
    TraceEnter("UninstallOldDriver");
    WidePath commandLine;
    UINT length = GetSystemDirectoryW(commandLine.text, static_cast<UINT>(commandLine.kCapacity));
    if (length == 0) {
        // An empty folder would leave "\msiexec", a program at the drive's root.
        WriteLog(LOG_ESSENTIAL, "ERROR: GetSystemDirectory failed (err=%d)\r\n", static_cast<int>(GetLastError()));
    } else if (length >= commandLine.kCapacity || !commandLine.Append(kRemovalTail)) {
        LogCommandLineTooLong();
    } else {
        ExecCmd(&commandLine);
    }
    TraceExit("UninstallOldDriver");
}

void DeleteOldRegistryKey() {
    TraceEnter("DeleteOldRegistryKey");
    WriteLog(LOG_INFO, "Delete registry key - [%s]\r\n", kInstallShieldEntry);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kInstallShieldEntry);
    TraceExit("DeleteOldRegistryKey");
}

// "ProgramFiles" and the information folder's tail; false (and the status)
// when the path cannot be made whole, logged when asked.
static bool InformationFolder(WidePath* folder, bool logged) {
    DWORD status = GetFolderVariable(u"ProgramFiles", folder);
    bool whole = status == ERROR_SUCCESS && folder->Append(kInformationTail);
    if (logged && status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, "ERROR: GetEnvironmentVariable failed (err=%d)\r\n", static_cast<int>(status));
    } else if (logged && !whole) {
        LogPathTooLong(folder->text);
    }
    return whole;
}

void DeleteOldDirectory() {
    TraceEnter("DeleteOldDirectory");
    WidePath folder;
    if (InformationFolder(&folder, true)) {
        WriteLog(LOG_ESSENTIAL, "Delete directory - [%s]\r\n", AsLogged(folder.text).text);
        DeleteDirectory(folder.text);
    }
    TraceExit("DeleteOldDirectory");
}

void DeleteLeftovers() {
    ConfigFlags stored = 0;
    WidePath folder;
    if (ReadStoredConfig(&stored, false) && InformationFolder(&folder, false)) {
        DWORD attributes = GetFileAttributesW(folder.text);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            WriteLog(LOG_ESSENTIAL, "Leftovers of an earlier removal found\r\n");
            DeleteOldDirectory();
        }
    }
}
