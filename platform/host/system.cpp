// Environment, process facts, programs, resources and the string routines
// of the simulated machine.
#include <ctype.h>
#include <string.h>

#include "platform/host/state.h"

namespace host {

static std::string NormalisedProgram(const std::string& path) {
    std::string text = path;
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return Upper(text);
}

void AddProgram(const std::string& path, Program program) {
    AddFile(path, "MZ");
    M().programs[NormalisedProgram(path)] = std::move(program);
}

static std::string Folder(const std::string& path) {
    size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The program a command line names, found as the platform finds it: the
// first token (quoted or up to a blank), ".exe" added when it has no
// extension, searched beside this program, in the current and the system
// folder when it names no folder.
static bool FindProgram(const std::string& commandLine, std::string* found) {
    std::string name;
    if (!commandLine.empty() && commandLine[0] == '"') {
        size_t close = commandLine.find('"', 1);
        name = commandLine.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        name = commandLine.substr(0, commandLine.find_first_of(" \t"));
    }
    size_t slash = name.find_last_of("\\/");
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.find('.') == std::string::npos) name += ".exe";
    std::vector<std::string> candidates;
    if (name.find_first_of("\\/") != std::string::npos) {
        bool absolute = name.size() > 1 && name[1] == ':';
        bool fromRoot = !absolute && (name[0] == '\\' || name[0] == '/');
        if (absolute) {
            candidates.push_back(name);
        } else if (fromRoot) {
            // "\name" is at the root of the current folder's drive.
            candidates.push_back(M().currentDirectory.substr(0, 2) + name);
        } else {
            candidates.push_back(M().currentDirectory + "\\" + name);
        }
    } else {
        candidates.push_back(Folder(M().modulePath) + "\\" + name);
        candidates.push_back(M().currentDirectory + "\\" + name);
        candidates.push_back(M().systemDirectory + "\\" + name);
    }
    for (const std::string& candidate : candidates) {
        if (M().programs.count(NormalisedProgram(candidate)) && Exists(candidate)) {
            *found = candidate;
            return true;
        }
    }
    return false;
}

static size_t Terminated(const std::string& value, LPSTR buffer, size_t size) {
    size_t length = value.size();
    if (size == 0) return length;
    size_t copy = length < size ? length : size - 1;
    memcpy(buffer, value.data(), copy);
    buffer[copy] = '\0';
    return copy;
}

}  // namespace host

using namespace host;

extern "C" {

DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    DWORD status = 0;
    if (Faulted(Api::GetEnvironmentVariableA, name ? name : "", &status)) return 0;
    auto it = M().env.find(Upper(name ? name : ""));
    if (it == M().env.end()) {
        SetLastErrorValue(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::string& value = it->second.second;
    if (value.size() >= size) return static_cast<DWORD>(value.size() + 1);  // the size it needs
    Terminated(value, buffer, size);
    if (value.empty()) SetLastErrorValue(ERROR_SUCCESS);
    return static_cast<DWORD>(value.size());
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
    DWORD status = 0;
    if (Faulted(Api::GetSystemDirectoryA, "", &status)) return 0;
    const std::string& value = M().systemDirectory;
    if (value.size() >= size) return static_cast<UINT>(value.size() + 1);
    Terminated(value, buffer, size);
    return static_cast<UINT>(value.size());
}

DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
    DWORD status = 0;
    if (Faulted(Api::GetModuleFileNameA, "", &status)) return 0;
    const std::string& value = M().modulePath;
    size_t copied = Terminated(value, buffer, size);
    if (copied < value.size()) {
        SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(copied);
}

DWORD WINAPI GetLastError(void) { return M().lastError; }

LPSTR WINAPI GetCommandLineA(void) {
    std::vector<char>& buffer = M().commandLineBuffer;
    buffer.assign(M().commandLine.begin(), M().commandLine.end());
    buffer.push_back('\0');
    return buffer.data();
}

BOOL WINAPI IsDBCSLeadByte(BYTE c) {
    if (M().codePage != 932) return FALSE;
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

BOOL WINAPI CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL inheritHandles, DWORD flags, LPVOID environment, LPCSTR currentDirectory,
                           LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION information) {
    DWORD status = 0;
    std::string line = commandLine ? commandLine : "";
    if (Faulted(Api::CreateProcessA, line, &status)) return FALSE;
    std::string program;
    if (!FindProgram(application ? std::string("\"") + application + "\"" : line, &program)) {
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    Started started;
    started.commandLine = line;
    started.program = program;
    started.flags = flags;
    started.inheritHandles = inheritHandles;
    started.applicationName = application != nullptr;
    started.environment = environment != nullptr;
    started.currentDirectory = currentDirectory != nullptr;
    if (startupInfo != nullptr) {
        STARTUPINFOA zero;
        memset(&zero, 0, sizeof zero);
        zero.cb = sizeof zero;
        started.startupZeroed = memcmp(&zero, startupInfo, sizeof zero) == 0;
    }
    M().started.push_back(started);
    size_t index = M().started.size() - 1;
    // The program runs to its end here; the wait then finds it ended.
    Program run = M().programs[NormalisedProgram(program)];
    DWORD exitCode = run(line);

    Handle process(HandleKind::Process);
    process.exitCode = exitCode;
    process.started = index;
    information->hProcess = NewHandle(process);
    information->hThread = NewHandle(Handle(HandleKind::Thread));
    information->dwProcessId = static_cast<DWORD>(1000 + index * 4);
    information->dwThreadId = information->dwProcessId + 1;
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    DWORD status = 0;
    if (Faulted(Api::WaitForSingleObject, "", &status)) return 0xFFFFFFFFu;  // WAIT_FAILED
    Handle* handle = FindHandle(object, HandleKind::Process);
    if (handle == nullptr) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    Started& started = M().started[handle->started];
    started.waited = true;
    started.waitedMilliseconds = milliseconds;
    return 0;  // WAIT_OBJECT_0
}

BOOL WINAPI GetExitCodeProcess(HANDLE object, LPDWORD exitCode) {
    DWORD status = 0;
    if (Faulted(Api::GetExitCodeProcess, "", &status)) return FALSE;
    Handle* handle = FindHandle(object, HandleKind::Process);
    if (handle == nullptr) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = handle->exitCode;
    return TRUE;
}

int WINAPI LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int size) {
    DWORD status = 0;
    if (Faulted(Api::LoadStringA, std::to_string(id), &status)) return 0;
    auto it = M().strings.find(id);
    if (it == M().strings.end() || size <= 0) {
        if (size > 0) buffer[0] = '\0';
        SetLastErrorValue(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
        return 0;
    }
    return static_cast<int>(Terminated(it->second, buffer, static_cast<size_t>(size)));
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    DWORD status = 0;
    if (Faulted(Api::MessageBoxA, caption ? caption : "", &status)) return 0;
    M().boxes.push_back(MessageBoxShown{owner, text ? text : "", caption ? caption : "", type});
    return M().boxResult;
}

int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
    for (;; ++a, ++b) {
        int ca = tolower(static_cast<unsigned char>(*a));
        int cb = tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

BOOL WINAPI StrTrimA(LPSTR text, LPCSTR trimChars) {
    size_t length = strlen(text);
    size_t start = 0;
    while (start < length && strchr(trimChars, text[start]) != nullptr) ++start;
    size_t end = length;
    while (end > start && strchr(trimChars, text[end - 1]) != nullptr) --end;
    if (start == 0 && end == length) return FALSE;
    memmove(text, text + start, end - start);
    text[end - start] = '\0';
    return TRUE;
}

LPSTR WINAPI StrChrA(LPCSTR text, WORD c) {
    if (text == nullptr) return nullptr;
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char byte = static_cast<unsigned char>(*p);
        if (IsDBCSLeadByte(byte) && p[1] != '\0') {
            if (c == static_cast<WORD>((byte << 8) | static_cast<unsigned char>(p[1]))) return const_cast<LPSTR>(p);
            ++p;
            continue;
        }
        if (byte == c) return const_cast<LPSTR>(p);
    }
    return nullptr;
}

// As the platform's routine: a leading '-' or digit, then decimal digits;
// anything else reads as 0, and an overlong number wraps.
int WINAPI StrToIntA(LPCSTR text) {
    if (text == nullptr) return 0;
    const char* p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    } else if (!isdigit(static_cast<unsigned char>(*p))) {
        return 0;
    }
    uint64_t value = 0;
    while (isdigit(static_cast<unsigned char>(*p))) value = value * 10 + static_cast<uint64_t>(*p++ - '0');
    if (negative) value = ~value + 1;
    return static_cast<int>(static_cast<uint32_t>(value));
}

}  // extern "C"
