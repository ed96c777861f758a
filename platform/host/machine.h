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

enum class Api {
    RegOpenKeyExA,
    RegQueryValueExA,
    RegCreateKeyExA,
    RegSetValueExA,
    RegDeleteKeyA,
    RegCloseKey,
    GetEnvironmentVariableA,
    GetSystemDirectoryA,
    GetModuleFileNameA,
    GetStdHandle,
    CreateFileA,
    WriteFile,
    CloseHandle,
    FindFirstFileA,
    FindNextFileA,
    FindClose,
    DeleteFileA,
    RemoveDirectoryA,
    CreateProcessA,
    WaitForSingleObject,
    GetExitCodeProcess,
    LoadStringA,
    MessageBoxA,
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

// --- drive ----------------------------------------------------------------
void AddDir(const std::string& path);  // with missing parents
void AddFile(const std::string& path, const std::string& content = "", DWORD attributes = FILE_ATTRIBUTE_ARCHIVE);
// A link named `path` that stands for the folder or file `target`.
void AddLink(const std::string& path, const std::string& target, bool directory);
// Another process holds the file open with this access and share mode.
void HoldOpen(const std::string& path, DWORD access, DWORD share);
bool Exists(const std::string& path);
bool ReadFile(const std::string& path, std::string* content);
// Every entry below `path` (itself included), one per line, sorted.
std::string DumpTree(const std::string& path = "C:\\");

// --- environment and process facts ---------------------------------------
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);
void SetCommandLine(const std::string& line);
void SetModuleFileName(const std::string& path);
void SetSystemDirectory(const std::string& path);
void SetCurrentDirectory(const std::string& path);
void SetCodePage(UINT codePage);  // 1252 or 932
void SetStdoutAvailable(bool available);
const std::string& Stdout();
void SetStringResource(UINT id, const std::string& text);

// --- programs -------------------------------------------------------------
// What a started program does: gets its command line, returns its exit code.
using Program = std::function<DWORD(const std::string& commandLine)>;
void AddProgram(const std::string& path, Program program);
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

// --- handles --------------------------------------------------------------
// Keys, files, listings, processes and threads still open.
int OpenHandles();
// Handles closed with the wrong call, twice, or never opened.
int HandleMisuses();

}  // namespace host
