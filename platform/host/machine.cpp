#include <algorithm>
#include <ctype.h>

#include "platform/host/state.h"

namespace host {

static const char* const kApiNames[] = {
#define PKGMEND_HOST_CALL_NAME(name) #name,
    PKGMEND_HOST_CALLS(PKGMEND_HOST_CALL_NAME)
#undef PKGMEND_HOST_CALL_NAME
};

const char* ApiName(Api api) { return kApiNames[static_cast<int>(api)]; }

std::string Upper(const std::string& text) {
    std::string result = text;
    for (char& c : result) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return result;
}

// The machine a fresh 32-bit process sees.
static void Populate() {
    Machine& m = M();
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
}

Machine& M() {
    static Machine machine;
    static bool populated = false;
    if (!populated) {
        populated = true;
        Populate();
    }
    return machine;
}

void Reset() {
    Machine& m = M();
    // The string table belongs to the program, not to the machine.
    std::map<UINT, std::string> strings = std::move(m.strings);
    m = Machine();
    m.strings = std::move(strings);
    Populate();
}

std::string Utf8(const WCHAR* text) {
    std::string out;
    for (const WCHAR* p = text; p != nullptr && *p != 0; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c = b;
        size_t more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (more > 0) c = b & (0x3F >> more);
        ++i;
        for (size_t k = 0; k < more && i < text.size(); ++k, ++i) c = (c << 6) | (text[i] & 0x3F);
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

size_t CopyUtf16(const std::string& text, WCHAR* buffer, size_t size) {
    std::u16string wide = Utf16(text);
    if (size == 0) return 0;
    size_t copy = wide.size() < size ? wide.size() : size - 1;
    for (size_t i = 0; i < copy; ++i) buffer[i] = wide[i];
    buffer[copy] = 0;
    return copy;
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

Handle* Enter(Api api, HANDLE object, HandleKind kind) {
    DWORD status = 0;
    if (Faulted(api, "", &status)) return nullptr;
    Handle* handle = FindHandle(object, kind);
    if (handle == nullptr) SetLastErrorValue(ERROR_INVALID_HANDLE);
    return handle;
}

LSTATUS EnterReturning(Api api, const std::string& argument, HANDLE object, HandleKind kind, Handle** handle) {
    DWORD status = 0;
    *handle = nullptr;
    if (Faulted(api, argument, &status)) return static_cast<LSTATUS>(status);
    *handle = FindHandle(object, kind);
    return *handle != nullptr ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

int OpenHandles() { return static_cast<int>(M().handles.size()) + M().descriptors; }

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
void SetParentConsole(bool present) { M().parentConsole = present; }
const std::string& ConsoleText() { return *M().consoleText; }
void SetStringResource(UINT id, const std::string& text) { M().strings[id] = text; }

const std::vector<Started>& StartedPrograms() { return M().started; }
const std::vector<MessageBoxShown>& MessageBoxes() { return M().boxes; }
void SetMessageBoxResult(int result) { M().boxResult = result; }

}  // namespace host

namespace host {

void AddMutex(const std::string& name, Maker maker, bool held, bool grantsUs) {
    Mutex& mutex = M().mutexes[Upper(name)];
    mutex.maker = maker;
    mutex.heldElsewhere = held;
    mutex.grantsUs = grantsUs;
    mutex.external = true;
}

void AbandonMutex(const std::string& name) {
    auto it = M().mutexes.find(Upper(name));
    if (it != M().mutexes.end() && it->second.heldElsewhere) {
        it->second.heldElsewhere = false;
        it->second.abandoned = true;
    }
}

bool MutexExists(const std::string& name) { return M().mutexes.count(Upper(name)) != 0; }

bool MutexHeld(const std::string& name) {
    auto it = M().mutexes.find(Upper(name));
    return it != M().mutexes.end() && it->second.heldHere;
}

const std::string& LastMutexAccess() { return M().lastMutexAccess; }

void ReleaseMutexAfter(const std::string& name, DWORD milliseconds) {
    M().mutexes[Upper(name)].releasedAfter = milliseconds;
}

int TimesTaken(const std::string& name) {
    auto it = M().mutexes.find(Upper(name));
    return it != M().mutexes.end() ? it->second.taken : 0;
}

DWORD Slept() { return M().slept; }

bool HeldElsewhere(Mutex& mutex) {
    if (mutex.heldElsewhere && M().slept >= mutex.releasedAfter) mutex.heldElsewhere = false;
    return mutex.heldElsewhere;
}

}  // namespace host
