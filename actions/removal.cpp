#include "actions/removal.h"

#include "actions/delete_directory.h"
#include "actions/exec.h"
#include "actions/installer_wait.h"
#include "inspect/config_snapshot.h"
#include "inspect/journal.h"
#include "log/log.h"
#include "package/package.h"
#include "platform/bounded_text.h"
#include "platform/environment.h"

DWORD UninstallOldDriver() {
    TraceEnter("UninstallOldDriver");
    DWORD result = ERROR_SUCCESS;
    WidePath commandLine;
    UINT length = GetSystemDirectoryW(commandLine.text, static_cast<UINT>(commandLine.kCapacity));
    if (length == 0) {
        // An empty folder would leave "\msiexec", a program at the drive's root.
        result = GetLastError();
        WriteLog(LOG_ESSENTIAL, "ERROR: GetSystemDirectory failed (err=%d)\r\n", static_cast<int>(result));
    } else if (length >= commandLine.kCapacity || !commandLine.Append(kRemovalTail)) {
        result = ERROR_FILENAME_EXCED_RANGE;
        LogCommandLineTooLong();
    } else {
        result = ExecCmd(&commandLine);
    }
    TraceExit("UninstallOldDriver");
    return result;
}

bool DeleteOldRegistryKey() {
    TraceEnter("DeleteOldRegistryKey");
    WriteLog(LOG_INFO, "Delete registry key - [%s]\r\n", kInstallShieldEntry);
    LSTATUS status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kInstallShieldEntry);
    TraceExit("DeleteOldRegistryKey");
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// "ProgramFiles" and the information folder's tail; false when the path
// cannot be made whole: `variable` is then the variable's status, or 0 when
// the tail did not fit.
static bool InformationFolder(WidePath* folder, DWORD* variable) {
    *variable = GetFolderVariable(kProgramFilesVariable, folder);
    return *variable == ERROR_SUCCESS && folder->Append(kInformationTail);
}

void DeleteOldDirectory() {
    TraceEnter("DeleteOldDirectory");
    WidePath folder;
    DWORD variable = ERROR_SUCCESS;
    bool whole = InformationFolder(&folder, &variable);
    if (variable != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, kEnvironmentFailedLine, static_cast<int>(variable));
    } else if (!whole) {
        LogPathTooLong(folder.text);
    } else {
        WriteLog(LOG_ESSENTIAL, "Delete directory - [%s]\r\n", AsLogged(folder.text).text);
        DeleteDirectory(folder.text);
    }
    TraceExit("DeleteOldDirectory");
}

// True while the pending deletes and renames Windows does at its next start
// are still there (or cannot be read): a removal's deletes among them would
// take the new package's files of the same names.
static bool RenamesPending() {
    bool pending = false;
    for (const char* name : kPendingRenames) {
        BYTE data[16];
        DWORD size = sizeof data;
        LSTATUS status = RegGetValueA(HKEY_LOCAL_MACHINE, kSessionManager, name, RRF_RT_ANY, nullptr, data, &size);
        // An empty list is only its terminators.
        for (DWORD i = 0; status == ERROR_SUCCESS && i < size && i < sizeof data; ++i) pending |= data[i] != 0;
        pending |= status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND;
    }
    return pending;
}

bool RestartOwed(DWORD step) {
    return (step == REMOVAL_MSIEXEC || step >= REMOVAL_RESTART) && (RenamesPending() || RestartMarked());
}

enum class Folder { Gone, There, Unknown };

// Whether the information folder is gone, for certain.
static Folder InformationFolderState() {
    WidePath folder;
    DWORD variable = ERROR_SUCCESS;
    if (!InformationFolder(&folder, &variable)) return Folder::Unknown;
    if (GetFileAttributesW(folder.text) != INVALID_FILE_ATTRIBUTES) return Folder::There;
    DWORD status = GetLastError();
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND ? Folder::Gone : Folder::Unknown;
}

// The entry and the folder, and the journal back at done once both are
// gone for certain; otherwise it stays at the folder's step for the next run.
// No step runs that the journal could not record first. While an orphaned
// Windows Installer entry is still there (`entryGone` false) none runs: the
// journal stays at its first step, where the next run keeps the snapshot
// whatever that entry says; at a later step the entry would read as a
// package installed again, and its remains as choices.
static void DeleteSetupLeftovers(bool entryGone, bool restart) {
    // With a restart owed, the steps that say so: each with REMOVAL_RESTART's bit.
    DWORD owed = restart ? REMOVAL_RESTART : REMOVAL_DONE;
    // Before the journal says so: a run ended after it still finds the mark.
    LSTATUS marked = restart ? MarkRestart() : ERROR_SUCCESS;
    if (marked != ERROR_SUCCESS)
        WriteLog(LOG_ESSENTIAL, "ERROR: the restart cannot be marked, only the lists of pending deletes tell it (err=%d)\r\n",
                 static_cast<int>(marked));
    if (entryGone) {
        if (!WriteRemovalStep(REMOVAL_ENTRY | owed)) return;
        entryGone = DeleteOldRegistryKey();
        if (!WriteRemovalStep(REMOVAL_FOLDER | owed)) return;
        DeleteOldDirectory();
    }
    Folder left = InformationFolderState();
    // An entry still there would let the next run read the removed
    // package's remains as choices: the journal must not say done.
    if (!entryGone)
        WriteLog(LOG_ESSENTIAL, "ERROR: the uninstall entry is still there, the next run goes on with it\r\n");
    if (left == Folder::There)
        WriteLog(LOG_ESSENTIAL, "ERROR: the information folder is still there, the next run goes on with it\r\n");
    if (entryGone && left == Folder::Gone) WriteRemovalStep(owed);
}

// An entry under the old product code that Windows Installer does not know
// (it said 1605) is no package: left, it would read as one at every run.
// Taken while the journal is still at its first step, which keeps the
// snapshot whatever the entry says.
static bool DeleteOrphanedEntry() {
    LSTATUS status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kInstallerEntry);
    if (status == ERROR_SUCCESS) WriteLog(LOG_ESSENTIAL, "Delete registry key - [%s]\r\n", kInstallerEntry);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

StepResult RemoveOldPackage() {
    StepResult result = {StepEnd::Done, ERROR_SUCCESS};
    if (!InstallerIdle()) {
        result = {StepEnd::Busy, static_cast<DWORD>(ERROR_INSTALL_ALREADY_RUNNING)};
    } else if (!WriteRemovalStep(REMOVAL_MSIEXEC)) {
        // Without the journal a later run could not tell that this one began.
        WriteLog(LOG_ESSENTIAL, "ERROR: the removal cannot be recorded, nothing removed\r\n");
        result = {StepEnd::Failed, static_cast<DWORD>(ERROR_REGISTRY_IO_FAILED)};
    } else {
        DWORD exitCode = UninstallOldDriver();
        // Not installed counts as removed: an earlier run's removal, or a
        // package that only its InstallShield entry still names.
        bool unknown = exitCode == ERROR_UNKNOWN_PRODUCT;
        result = unknown ? StepResult{StepEnd::Done, ERROR_SUCCESS} : FromExitCode(exitCode);
        bool restart = result.end == StepEnd::RestartNeeded;
        if (restart) WriteLog(LOG_ESSENTIAL, "The old package is removed; the setup starts in the run after the restart\r\n");
        if (result.end == StepEnd::Done || restart) {
            // Gone before this msiexec: whoever removed it (an earlier run,
            // ended while its msiexec went on) may have left deletes for the
            // restart that this run did not hear of, as at the first step.
            DeleteSetupLeftovers(!unknown || DeleteOrphanedEntry(), restart || (unknown && RestartOwed(REMOVAL_MSIEXEC)));
        } else {
            // Still installed: its entry and folder are its own, and stay.
            WriteLog(LOG_ESSENTIAL, "ERROR: the old package is not removed, its uninstall entry and folder stay (err=%d)\r\n",
                     static_cast<int>(exitCode));
        }
    }
    return result;
}

void DeleteLeftovers(const RegisteredPackage& found) {
    DWORD step;  // set by the reads
    ConfigFlags stored;
    bool journal = ReadRemovalStep(&step);
    // Without a journal (an earlier version's removal), a stored snapshot is
    // the only sign that a removal of ours began.
    bool began = journal ? step != REMOVAL_DONE : ReadSnapshot(&stored).status == ERROR_SUCCESS;
    // Done apart from the restart: nothing is left but the setup's wait.
    if (!began || step == REMOVAL_RESTART) return;
    if (found.anyEntry) {
        // Registered again, at another version: its folder is its own.
        if (journal) WriteLog(LOG_ESSENTIAL, "An earlier removal did not finish, but a package of the old product code is registered: its folder stays\r\n");
        return;
    }
    WidePath folder;
    DWORD variable = ERROR_SUCCESS;
    DWORD attributes = InformationFolder(&folder, &variable) ? GetFileAttributesW(folder.text) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        WriteLog(LOG_ESSENTIAL, "Leftovers of an earlier removal found\r\n");
        DeleteOldDirectory();
    }
    if (journal && InformationFolderState() == Folder::Gone)
        WriteRemovalStep(RestartOwed(step) ? REMOVAL_RESTART : REMOVAL_DONE);
}
