// What this program keeps under its own key: the names, and the only code
// that opens the key. Nothing here logs; each caller words its own lines.
// A value of another type or size than the one written here is not there.
#pragma once

#include "platform/win32.h"

#define PKGMEND_PROGRAM_KEY "SOFTWARE\\Talvery Electronics\\pkgmend"
inline constexpr char kProgramKey[] = PKGMEND_PROGRAM_KEY;
// A volatile subkey, made when a removal leaves work for the restart: gone
// at the next restart, whether or not Windows' lists of pending deletes
// show that work. Its name alone is kRestartMarkKey + sizeof kProgramKey.
inline constexpr char kRestartMarkKey[] = PKGMEND_PROGRAM_KEY "\\RestartPending";
// The old installation's choices, one mask (see package/package.h).
inline constexpr char kCurrentConfigValue[] = "CurrentConfig";
// Beside CurrentConfig: where a removal of ours stands. Written before each
// step that removes something, back to REMOVAL_DONE once nothing of the old
// package is left; absent on a machine no run of this version removed from.
inline constexpr char kRemovalStepValue[] = "RemovalStep";
enum RemovalStep : DWORD {
    REMOVAL_DONE = 0,     // no removal of ours under way
    REMOVAL_MSIEXEC = 1,  // the choices are recorded; Windows Installer removes the package
    REMOVAL_ENTRY = 2,    // the InstallShield uninstall entry goes
    REMOVAL_FOLDER = 3,   // the InstallShield information folder goes
    // The removal is done but left deletes for the restart (3010, 1641, or
    // pending deletes after a removal this run did not hear end): the setup
    // waits for the run after it, or its files would be deleted then.
    REMOVAL_RESTART = 4,
    // The entry's and the folder's steps of such a removal: a run ended at
    // them still knows that the restart is owed. At 2 and 3 msiexec said
    // that none is.
    REMOVAL_ENTRY_RESTART = REMOVAL_ENTRY | REMOVAL_RESTART,
    REMOVAL_FOLDER_RESTART = REMOVAL_FOLDER | REMOVAL_RESTART,
};
// How the last run that passed the run lock ended, for inventories and
// detection rules: when (UTC), which version, in which mode, one outcome
// word, and the status behind it.
inline constexpr char kLastRunValue[] = "LastRun";
inline constexpr char kLastVersionValue[] = "LastVersion";
inline constexpr char kLastModeValue[] = "LastMode";
inline constexpr char kLastOutcomeValue[] = "LastOutcome";
inline constexpr char kLastStatusValue[] = "LastStatus";
// The identity (volume, file index) of the log file the last logging run
// made, so the next run moves aside only a log of its own making.
inline constexpr char kLogFileIdValue[] = "LogFileId";
// Seconds a run waits for another installation to end before it leaves the
// work to the next run; an administrator may set it beside CurrentConfig.
inline constexpr char kInstallerWaitValue[] = "InstallerWaitSeconds";
const DWORD kInstallerWaitDefault = 600;

// A read or write under the key: the status of the first call that failed,
// and whether the key itself was opened (or made), so a caller can tell
// the key's failure from the value's.
struct KeyResult {
    LSTATUS status;
    bool keyOpened;
};

// --- the snapshot (CurrentConfig)
// Read as the installation has always read it: the type is not examined,
// and a value shorter than 4 bytes reads as its own bytes. 0 on failure.
KeyResult ReadSnapshot(DWORD* mask);
// The key made when missing.
KeyResult WriteSnapshot(DWORD mask);

// --- the journal (RemovalStep)
// False when no journal is stored; `step` is then REMOVAL_DONE. A value
// this program does not write (another type, size or number, or one that
// cannot be read) reads as REMOVAL_MSIEXEC, the step that keeps the most.
bool ReadRemovalStep(DWORD* step);
KeyResult WriteRemovalStepValue(DWORD step);

// --- the restart mark (kRestartMarkKey): made under the key, never with it,
// so the key itself is never made volatile. Marked unless it is surely not
// there: a mark that cannot be read may be there.
LSTATUS MarkRestart();
bool RestartMarked();

// --- the wait setting: kInstallerWaitDefault unless a DWORD is set.
DWORD StoredInstallerWait();

// --- the outcome record: every value, the key made when missing.
KeyResult WriteOutcomeRecord(const char* when, const char* version, const char* mode, const char* word,
                             DWORD status);
enum class RecordText { Read, Absent, Other };
// LastOutcome and LastRun as REG_SZ of printable ASCII, read as UTF-16 so
// that no look-alike of the code page passes for a word or a digit.
struct OutcomeRecord {
    RecordText word;
    RecordText when;
    char wordText[24];
    char whenText[24];
};
void ReadOutcomeRecord(OutcomeRecord* record);

// --- the log's identity: where the log file is and how long it is.
struct LogFileId {
    DWORD volume;
    DWORD high;
    DWORD low;
    DWORD size;
};
bool ReadLogFileId(LogFileId* id);
// The key is only opened, never made here: making it would change what the
// run's readings log. nullptr when it cannot be opened for writing.
HKEY OpenLogFileIdStore();
void WriteLogFileId(HKEY store, const LogFileId& id);
