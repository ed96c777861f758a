// Internal state of the simulated machine, shared by the host call files.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/machine.h"

namespace host {

std::string Upper(const std::string& text);

struct Key {
    std::string name;
    bool isVolatile = false;  // REG_OPTION_VOLATILE: gone at the restart
    std::map<std::string, std::pair<std::string, RegValue>> values;  // by upper name
    std::map<std::string, std::unique_ptr<Key>> subkeys;             // by upper name
};

struct Node {
    std::string name;
    bool directory = false;
    DWORD attributes = 0;
    // Shared by every name of a file (hard links), and by its open handles,
    // which keep writing to it after a rename.
    std::shared_ptr<std::string> content = std::make_shared<std::string>();
    std::string linkTarget;  // set for a link
    bool unixLink = false;   // a Unix symbolic link as Wine shows it (AddUnixLink)
    std::map<std::string, std::unique_ptr<Node>> children;  // by upper name
};

struct OpenFile {
    std::string path;  // normalised, upper
    DWORD access = 0;
    DWORD share = 0;
};

enum class HandleKind { Key, File, Find, Process, Thread, Mutex, Job };

struct Mutex {
    Maker maker = Maker::Administrators;
    bool grantsUs = true;
    bool heldElsewhere = false;
    bool abandoned = false;
    bool heldHere = false;
    bool external = false;  // another process has it open
    DWORD releasedAfter = INFINITE;  // held elsewhere until this process has slept this long
    int taken = 0;                   // waits of ours that took it
    int handles = 0;        // ours
};

struct Handle {
    explicit Handle(HandleKind k) : kind(k) {}
    HandleKind kind;
    std::vector<std::string> keyPath;  // Key: components below HKLM, in the case given
    OpenFile file;                     // File
    std::shared_ptr<std::string> content;  // File
    std::vector<WIN32_FIND_DATAW> entries;  // Find; File: a folder's listing, read on its first batch
    size_t next = 0;                   // Find, File
    bool listed = false;               // File: the listing is read
    bool deleteOnClose = false;        // File
    size_t position = 0;               // File: where the next read starts
    size_t started = 0;                // Process, Thread: index into started list
    DWORD jobLimits = 0;               // Job
    REGSAM access = 0;                 // Key
    std::string mutexName;             // Mutex: upper name
};

struct Fault {
    Api api;
    DWORD status;
    FaultOptions options;
};

struct Machine {
    Key registry;
    std::map<std::string, std::unique_ptr<Node>> drives;  // "C:"
    std::map<std::string, std::pair<std::string, std::string>> env;  // upper -> name, value
    std::string commandLine;
    std::vector<char> commandLineBuffer;
    std::string modulePath;
    std::string systemDirectory;
    std::string currentDirectory;
    UINT codePage = 1252;
    bool stdoutAvailable = true;
    std::string stdoutText;
    // The console of the process that started this one, if any, and
    // whether this process has attached to it.
    bool parentConsole = false;
    bool consoleAttached = false;
    std::shared_ptr<std::string> consoleText = std::make_shared<std::string>();
    std::map<UINT, std::string> strings;
    std::map<std::string, Program> programs;  // by normalised upper path
    std::vector<Started> started;
    std::vector<MessageBoxShown> boxes;
    int boxResult = 1;
    std::map<uintptr_t, Handle> handles;
    uintptr_t nextHandle = 0x100;
    std::vector<OpenFile> externalOpens;
    std::map<std::string, Mutex> mutexes;  // by upper name
    std::string lastMutexAccess;
    DWORD lastMutexWait = 0;
    DWORD slept = 0;
    bool wow64 = true;
    int descriptors = 0;  // security descriptors not yet freed
    int misuses = 0;
    std::vector<Fault> faults;
    int calls[static_cast<int>(Api::Count)] = {};
    std::vector<std::string> callLog;
    DWORD lastError = 0;
};

Machine& M();

// Copies into a buffer of `size` units, cut and terminated; the units copied.
size_t CopyUtf16(const std::string& text, WCHAR* buffer, size_t size);

// Records the call; true (and the last error set) when a fault hits it.
bool Faulted(Api api, const std::string& argument, DWORD* status);
void SetLastErrorValue(DWORD status);

// Whether another process holds it now (ReleaseMutexAfter counted).
bool HeldElsewhere(Mutex& mutex);

HANDLE NewHandle(Handle handle);
Handle* FindHandle(HANDLE handle, HandleKind kind);

// The opening of a call on a handle: the call recorded and checked for a
// fault, then the handle of that kind looked up. For calls that set the last
// error: nullptr, with it set, when a fault hits or the handle is none.
Handle* Enter(Api api, HANDLE object, HandleKind kind);
// For calls that return their status (the registry's): ERROR_SUCCESS and
// the handle, or the fault's status, or ERROR_INVALID_HANDLE.
LSTATUS EnterReturning(Api api, const std::string& argument, HANDLE object, HandleKind kind, Handle** handle);

}  // namespace host
