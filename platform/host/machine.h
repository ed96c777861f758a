// The simulated machine behind the native build of the Win32 subset. A test
// sets it up (registry, drive, environment, programs), lets the logic run,
// and reads what changed. Status codes follow what a 32-bit process sees on
// Windows and under Wine.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace host {

// Every call of the simulated machine that a test can make fail, in one
// list: the enum and the names come from it.
#define PKGMEND_HOST_CALLS(X)                                                                               \
    X(RegOpenKeyExA) X(RegGetValueA) X(RegQueryValueExA) X(RegQueryValueExW) X(RegCreateKeyExA) X(RegSetValueExA) X(RegDeleteKeyA) X(RegCloseKey) \
    X(GetSecurityInfo) X(ConvertStringSecurityDescriptorToSecurityDescriptorW)                                \
    X(GetEnvironmentVariableW) X(GetSystemDirectoryW) X(GetModuleFileNameW) X(GetStdHandle) X(AttachConsole)                   \
    X(CreateFileW) X(WriteFile) X(MoveFileExW) X(CloseHandle)                   \
    X(GetFileAttributesW) X(FindFirstFileW) X(FindNextFileW) X(FindClose) X(DeleteFileW) X(RemoveDirectoryW)  \
    X(CreateProcessW) X(WaitForSingleObject) X(GetExitCodeProcess) X(CreateMutexW) X(ReleaseMutex)           \
    X(CreateJobObjectW) X(SetInformationJobObject) X(AssignProcessToJobObject) X(ResumeThread) X(TerminateProcess) X(OpenMutexW)  \
    X(ReadFile) X(GetFileSizeEx) X(GetFileInformationByHandle) X(GetFinalPathNameByHandleW) X(SetFileInformationByHandle) X(GetFileInformationByHandleEx) X(IsWow64Process) X(LoadStringA) X(MessageBoxA)  \
    X(GetProcAddress) X(NtQueryMutant)

enum class Api {
#define PKGMEND_HOST_CALL_ENUM(name) name,
    PKGMEND_HOST_CALLS(PKGMEND_HOST_CALL_ENUM)
#undef PKGMEND_HOST_CALL_ENUM
    Count
};
const char* ApiName(Api api);

// A fresh machine: drive C: with the usual folders, the environment of a
// 32-bit process (ProgramFiles, Temp), no registry content, no faults.
void Reset();

// --- faults: the named call fails with `status` -------------------------
struct FaultOptions {
    int times = -1;       // how many failing calls; -1 for every one
    int skip = 0;         // matching calls that succeed first
    std::string match;    // only calls whose main argument contains this (case-insensitive)
};
void FailCall(Api api, DWORD status, FaultOptions options = {});
void ClearFaults();
int CallCount(Api api);
// Every call made, as "Api argument", in order.
const std::vector<std::string>& CallLog();

// --- registry (HKEY_LOCAL_MACHINE only; paths as "SOFTWARE\\...") -------
struct RegValue {
    DWORD type = REG_NONE;
    std::string data;  // raw bytes
};
void CreateKey(const std::string& path);
void SetValue(const std::string& path, const std::string& name, DWORD type, const std::string& data);
void SetDword(const std::string& path, const std::string& name, DWORD value);
void SetString(const std::string& path, const std::string& name, const std::string& value);
bool KeyExists(const std::string& path);
bool GetValue(const std::string& path, const std::string& name, RegValue* value);
// Registry contents in .reg text ("[HKEY_LOCAL_MACHINE\...]", "name"="text",
// dword:, hex:, hex(N):, "[-...]" deletes a key, "name"=- a value).
void ImportReg(const std::string& text);
// Every key and value, one per line, sorted: a picture to compare.
std::string DumpRegistry();
// What a restart does to the registry: the volatile keys go, and Windows'
// lists of pending deletes, done by then.
void Restart();

// --- text -----------------------------------------------------------------
// UTF-8 and the UTF-16 the "W" calls take.
std::u16string Utf16(const std::string& text);
std::string Utf8(const WCHAR* text);

// --- drive ----------------------------------------------------------------
// Names are UTF-8 here; the "W" calls see them as UTF-16, unchanged.
void AddDir(const std::string& path);  // with missing parents
void AddFile(const std::string& path, const std::string& content = "", DWORD attributes = FILE_ATTRIBUTE_ARCHIVE);
// A link named `path` that stands for the folder or file `target`.
void AddLink(const std::string& path, const std::string& target, bool directory);
// A Unix symbolic link, the only link a Wine prefix holds, answered as
// Wine answers it (e2e/measured/wine.tsv): seen as what it points to (a
// folder one as a reparse point, one to nothing not at all), followed by
// CreateFileW whatever the flags; DeleteFileW and RemoveDirectoryW act on
// what it points to and leave the link.
void AddUnixLink(const std::string& path, const std::string& target);
// A second name of the file `target`: both names share one content.
void AddHardLink(const std::string& path, const std::string& target);
// Another process holds the file open with this access and share mode.
void HoldOpen(const std::string& path, DWORD access, DWORD share);
bool Exists(const std::string& path);
// Entries directly in a folder ("." and ".." not counted); 0 when missing.
int CountEntries(const std::string& path);
bool ReadFile(const std::string& path, std::string* content);
// Every entry below `path` (itself included), one per line, sorted.
std::string DumpTree(const std::string& path = "C:\\");

// --- environment and process facts ---------------------------------------
// Values in UTF-8, as for the drive.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);
void SetCommandLine(const std::string& line);
void SetModuleFileName(const std::string& path);
void SetSystemDirectory(const std::string& path);
void SetCurrentDirectory(const std::string& path);
// The system code page (1252 or 932): IsDBCSLeadByte and the conversion of
// UTF-16 names to code-page text follow it.
void SetCodePage(UINT codePage);
void SetStdoutAvailable(bool available);
const std::string& Stdout();
// A console to attach to (ATTACH_PARENT_PROCESS), and what was written to it
// through "CONOUT$".
void SetParentConsole(bool present);
const std::string& ConsoleText();
void SetStringResource(UINT id, const std::string& text);

// --- programs -------------------------------------------------------------
// What a started program does: gets its command line, returns its exit code.
using Program = std::function<DWORD(const std::string& commandLine)>;
// The program's file holds ProgramImage(); CreateProcessW refuses a file
// that does not begin with it (ERROR_BAD_EXE_FORMAT), as the loader refuses
// an empty, cut-short or text file.
void AddProgram(const std::string& path, Program program);
// A small, whole image of a 32-bit Windows program (or a 64-bit one).
std::string ProgramImage(bool sixtyFourBit = false);
// Whether this 32-bit process runs on 64-bit Windows (default: yes).
void SetWow64(bool wow64);
struct Started {
    std::string commandLine;
    std::string program;  // resolved path
    DWORD flags = 0;
    BOOL inheritHandles = FALSE;
    bool applicationName = false;
    bool environment = false;
    bool currentDirectory = false;
    bool startupZeroed = false;  // all zero apart from cb == sizeof
    DWORD waitedMilliseconds = 0;
    bool waited = false;
    bool suspended = false;  // started with CREATE_SUSPENDED
    bool ran = false;        // it has run (at once, or when resumed)
    bool inJob = false;      // put in a job before it ran
    bool terminated = false; // ended by TerminateProcess before it ran
    DWORD jobLimits = 0;     // that job's limit flags
    DWORD exitCode = 0;
};
const std::vector<Started>& StartedPrograms();

// --- user interface -------------------------------------------------------
struct MessageBoxShown {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};
const std::vector<MessageBoxShown>& MessageBoxes();
void SetMessageBoxResult(int result);

// --- named mutexes ----------------------------------------------------------
// Who made a mutex, as its owner reads. Unknown: no owner can be read (as
// under Wine).
enum class Maker { Administrators, System, User, Unknown };
// A mutex that another process made (and holds, when `held`); `grantsUs`
// false when its access list does not let an administrator open it.
void AddMutex(const std::string& name, Maker maker, bool held, bool grantsUs = true);
// The holder ended without releasing it.
void AbandonMutex(const std::string& name);
bool MutexExists(const std::string& name);
// Whether this process holds it.
bool MutexHeld(const std::string& name);
// The access list the last mutex was made with ("" for the default).
const std::string& LastMutexAccess();
// The time limit of the last wait on a mutex held elsewhere.
DWORD LastMutexWait();
// The holder lets go of a mutex it holds once this process has slept this
// long in all (Sleep), as an installation that ends while a run waits.
void ReleaseMutexAfter(const std::string& name, DWORD milliseconds);
// How often this process took the mutex (a wait that succeeded).
int TimesTaken(const std::string& name);
// The milliseconds this process has slept in all.
DWORD Slept();

// --- handles --------------------------------------------------------------
// Keys, files, listings, processes, threads, mutexes and security
// descriptors still open.
int OpenHandles();
// Handles closed with the wrong call, twice, or never opened.
int HandleMisuses();

}  // namespace host
