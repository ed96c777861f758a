#include "actions/removal.h"

#include "actions/delete_directory.h"
#include "actions/exec.h"
#include "inspect/package.h"
#include "log/log.h"
#include "platform/bounded_text.h"
#include "platform/win32.h"

static const char kRemovalTail[] = "\\msiexec /x " OLD_PRODUCT_CODE " /qn";
static const char kInformationTail[] = "\\InstallShield Installation Information\\" OLD_PRODUCT_CODE;

void UninstallOldDriver() {
    TraceEnter("UninstallOldDriver");
    PathText commandLine;
    UINT length = GetSystemDirectoryA(commandLine.text, static_cast<UINT>(commandLine.kCapacity));
    if (length == 0) {
        // An empty folder would leave "\msiexec", a program at the drive's root.
        WriteLog(LOG_ESSENTIAL, "ERROR: GetSystemDirectory failed (err=%d)\r\n", static_cast<int>(GetLastError()));
    } else if (length >= commandLine.kCapacity || !commandLine.Append(kRemovalTail)) {
        WriteLog(LOG_ESSENTIAL, "ERROR: command line too long (err=%d)\r\n",
                 static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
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

void DeleteOldDirectory() {
    TraceEnter("DeleteOldDirectory");
    PathText folder;
    DWORD length = GetEnvironmentVariableA("ProgramFiles", folder.text, static_cast<DWORD>(folder.kCapacity));
    if (length == 0) {
        WriteLog(LOG_ESSENTIAL, "ERROR: GetEnvironmentVariable failed (err=%d)\r\n", static_cast<int>(GetLastError()));
    } else if (length >= folder.kCapacity) {
        // The lookup reports the size it needs and leaves the buffer as it was.
        WriteLog(LOG_ESSENTIAL, "ERROR: GetEnvironmentVariable failed (err=%d)\r\n",
                 static_cast<int>(ERROR_INSUFFICIENT_BUFFER));
    } else if (!folder.Append(kInformationTail)) {
        WriteLog(LOG_ESSENTIAL, "ERROR: path too long (%s, err=%d)\r\n", folder.text,
                 static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
    } else {
        WriteLog(LOG_ESSENTIAL, "Delete directory - [%s]\r\n", folder.text);
        DeleteDirectory(folder.text);
    }
    TraceExit("DeleteOldDirectory");
}
