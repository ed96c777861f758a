#include <algorithm>
#include <ctype.h>

#include "platform/host/state.h"

namespace host {

static const char* const kApiNames[] = {
    "RegOpenKeyExA",      "RegQueryValueExA",  "RegCreateKeyExA",   "RegSetValueExA",
    "RegDeleteKeyA",      "RegCloseKey",       "GetEnvironmentVariableA", "GetSystemDirectoryA",
    "GetModuleFileNameA", "GetStdHandle",      "CreateFileA",       "WriteFile",
    "CloseHandle",        "FindFirstFileA",    "FindNextFileA",     "FindClose",
    "DeleteFileA",        "RemoveDirectoryA",  "CreateProcessA",    "WaitForSingleObject",
    "GetExitCodeProcess", "LoadStringA",       "MessageBoxA",
};
static_assert(sizeof kApiNames / sizeof kApiNames[0] == static_cast<size_t>(Api::Count),
              "one name for every call");

const char* ApiName(Api api) { return kApiNames[static_cast<int>(api)]; }

std::string Upper(const std::string& text) {
    std::string result = text;
    for (char& c : result) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return result;
}

Machine& M() {
    static Machine* machine = nullptr;
    if (machine == nullptr) {
        machine = new Machine();
        Reset();
    }
    return *machine;
}

void Reset() {
    static bool inReset = false;
    if (inReset) return;
    inReset = true;
    Machine& m = M();
    std::map<UINT, std::string> strings = std::move(m.strings);
    m.~Machine();
    new (&m) Machine();
    m.strings = std::move(strings);
    m.systemDirectory = "C:\\windows\\system32";
    m.currentDirectory = "C:\\Tools";
    m.modulePath = "C:\\Tools\\pkgmend.exe";
    m.commandLine = "pkgmend.exe";
    AddDir("C:\\windows\\system32");
    AddDir("C:\\Program Files (x86)");
    AddDir("C:\\users\\tester\\Temp");
    AddDir("C:\\Tools");
    SetEnv("ProgramFiles", "C:\\Program Files (x86)");
    SetEnv("Temp", "C:\\users\\tester\\Temp");
    SetEnv("TMP", "C:\\users\\tester\\Temp");
    SetEnv("SystemRoot", "C:\\windows");
    inReset = false;
}

void FailCall(Api api, DWORD status, FaultOptions options) {
    options.match = Upper(options.match);
    M().faults.push_back(Fault{api, status, options});
}

void ClearFaults() { M().faults.clear(); }

int CallCount(Api api) { return M().calls[static_cast<int>(api)]; }

const std::vector<std::string>& CallLog() { return M().callLog; }

void SetLastErrorValue(DWORD status) { M().lastError = status; }

bool Faulted(Api api, const std::string& argument, DWORD* status) {
    Machine& m = M();
    m.calls[static_cast<int>(api)]++;
    m.callLog.push_back(std::string(ApiName(api)) + (argument.empty() ? "" : " " + argument));
    std::string upper = Upper(argument);
    for (auto it = m.faults.begin(); it != m.faults.end(); ++it) {
        if (it->api != api) continue;
        if (!it->options.match.empty() && upper.find(it->options.match) == std::string::npos) continue;
        if (it->options.skip > 0) {
            it->options.skip--;
            continue;
        }
        *status = it->status;
        if (it->options.times > 0 && --it->options.times == 0) m.faults.erase(it);
        m.lastError = *status;
        return true;
    }
    return false;
}

HANDLE NewHandle(Handle handle) {
    Machine& m = M();
    uintptr_t value = m.nextHandle;
    m.nextHandle += 4;
    m.handles.emplace(value, std::move(handle));
    return reinterpret_cast<HANDLE>(value);
}

Handle* FindHandle(HANDLE handle, HandleKind kind) {
    auto it = M().handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == M().handles.end() || it->second.kind != kind) return nullptr;
    return &it->second;
}

int OpenHandles() { return static_cast<int>(M().handles.size()); }

int HandleMisuses() { return M().misuses; }

void SetEnv(const std::string& name, const std::string& value) { M().env[Upper(name)] = {name, value}; }

void UnsetEnv(const std::string& name) { M().env.erase(Upper(name)); }

void SetCommandLine(const std::string& line) { M().commandLine = line; }
void SetModuleFileName(const std::string& path) { M().modulePath = path; }
void SetSystemDirectory(const std::string& path) { M().systemDirectory = path; }
void SetCurrentDirectory(const std::string& path) { M().currentDirectory = path; }
void SetCodePage(UINT codePage) { M().codePage = codePage; }
void SetStdoutAvailable(bool available) { M().stdoutAvailable = available; }
const std::string& Stdout() { return M().stdoutText; }
void SetStringResource(UINT id, const std::string& text) { M().strings[id] = text; }

const std::vector<Started>& StartedPrograms() { return M().started; }
const std::vector<MessageBoxShown>& MessageBoxes() { return M().boxes; }
void SetMessageBoxResult(int result) { M().boxResult = result; }

}  // namespace host
