// Environment, process facts, programs, resources and the string routines
// of the simulated machine.
#include <ctype.h>
#include <string.h>

#include <map>
#include <sstream>

#include "generated/measured_rows.h"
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
    AddFile(path, ProgramImage());
    M().programs[NormalisedProgram(path)] = std::move(program);
}

static void Put16(std::string* image, size_t at, unsigned value) {
    (*image)[at] = static_cast<char>(value & 0xFF);
    (*image)[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
static void Put32(std::string* image, size_t at, unsigned value) {
    Put16(image, at, value & 0xFFFF);
    Put16(image, at + 2, value >> 16);
}

// Headers at 0x40, one section of 0x200 bytes at 0x200: 1 KiB in all.
std::string ProgramImage(bool sixtyFourBit) {
    std::string image(0x400, '\0');
    const size_t pe = 0x40, optional = pe + 24;
    const unsigned optionalSize = sixtyFourBit ? 0xF0 : 0xE0;
    Put16(&image, 0, 0x5A4D);  // "MZ"
    Put32(&image, 0x3C, pe);
    Put32(&image, pe, 0x00004550);  // "PE\0\0"
    Put16(&image, pe + 4, sixtyFourBit ? 0x8664 : 0x014C);
    Put16(&image, pe + 6, 1);
    Put16(&image, pe + 20, optionalSize);
    Put16(&image, pe + 22, 0x0102);  // executable, 32-bit words
    Put16(&image, optional, sixtyFourBit ? 0x20B : 0x10B);
    Put32(&image, optional + 32, 0x1000);  // section alignment
    Put32(&image, optional + 36, 0x200);   // file alignment
    Put32(&image, optional + 56, 0x2000);  // size of the image
    Put32(&image, optional + 60, 0x200);   // size of the headers
    Put16(&image, optional + 68, 2);  // GUI
    const size_t section = optional + optionalSize;
    image.replace(section, 5, ".text");
    Put32(&image, section + 8, 0x200);
    Put32(&image, section + 12, 0x1000);
    Put32(&image, section + 16, 0x200);
    Put32(&image, section + 20, 0x200);
    return image;
}

void SetWow64(bool wow64) { M().wow64 = wow64; }
DWORD LastMutexWait() { return M().lastMutexWait; }

static std::string Folder(const std::string& path) {
    size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The program `name` stands for, found as the platform finds it: ".exe"
// added when it has no extension, searched beside this program, in the
// current and the system folder when it names no folder.
static bool FindNamed(std::string name, std::string* found) {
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

// The program a command line names: the quoted first token, or else the
// text up to each blank in turn, shortest first, then the whole line
// (measured: an unquoted path with blanks runs).
static bool FindProgram(const std::string& commandLine, std::string* found) {
    if (!commandLine.empty() && commandLine[0] == '"') {
        size_t close = commandLine.find('"', 1);
        return FindNamed(commandLine.substr(1, close == std::string::npos ? std::string::npos : close - 1), found);
    }
    for (size_t blank = commandLine.find_first_of(" \t");; blank = commandLine.find_first_of(" \t", blank + 1)) {
        if (FindNamed(commandLine.substr(0, blank), found)) return true;
        if (blank == std::string::npos) return false;
    }
}

static size_t Terminated(const std::string& value, LPSTR buffer, size_t size) {
    size_t length = value.size();
    if (size == 0) return length;
    size_t copy = length < size ? length : size - 1;
    memcpy(buffer, value.data(), copy);
    buffer[copy] = '\0';
    return copy;
}

// The code pages' renderings: the measured rows (e2e/measured/wine.tsv),
// and for what they leave out ASCII as itself, in 1252 U+00A0-U+00FF as
// itself (the two agree there), anything else the default character.
static const std::map<std::pair<UINT, char16_t>, std::pair<std::string, bool>>& MeasuredRenderings() {
    static const auto* table = [] {
        auto* rows = new std::map<std::pair<UINT, char16_t>, std::pair<std::string, bool>>();
        std::istringstream in(kMeasuredRows);
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 20, "WideCharToMultiByte\t") != 0) continue;
            unsigned cp = 0, unit = 0, usedDefault = 0;
            char hex[16] = {};
            if (sscanf(line.c_str(), "WideCharToMultiByte\tcp=%u char=U+%x\tbytes=%15s default=%u", &cp, &unit, hex,
                       &usedDefault) != 4)
                continue;
            std::string bytes;
            for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
                unsigned byte = 0;
                sscanf(hex + i, "%2x", &byte);
                bytes += static_cast<char>(byte);
            }
            (*rows)[{cp, static_cast<char16_t>(unit)}] = {bytes, usedDefault != 0};
        }
        return rows;
    }();
    return *table;
}

std::string Rendered(UINT codePage, char16_t unit, bool* usedDefault) {
    *usedDefault = false;
    auto it = MeasuredRenderings().find({codePage, unit});
    if (it != MeasuredRenderings().end()) {
        *usedDefault = it->second.second;
        return it->second.first;
    }
    if (unit < 0x80 || (codePage == 1252 && unit >= 0xA0 && unit <= 0xFF)) return std::string(1, static_cast<char>(unit));
    *usedDefault = true;
    return "?";
}

static DWORD WideValue(const std::string& value, LPWSTR buffer, DWORD size) {
    size_t units = Utf16(value).size();
    if (units >= size) return static_cast<DWORD>(units + 1);  // the size it needs
    CopyUtf16(value, buffer, size);
    return static_cast<DWORD>(units);
}

}  // namespace host

using namespace host;

extern "C" {

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR wideName, LPWSTR buffer, DWORD size) {
    DWORD status = 0;
    std::string name = Utf8(wideName);
    if (Faulted(Api::GetEnvironmentVariableW, name, &status)) return 0;
    auto it = M().env.find(Upper(name));
    if (it == M().env.end()) {
        SetLastErrorValue(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // An empty value reads as 0 and leaves the status untouched (measured).
    if (it->second.second.empty() && size > 0) buffer[0] = 0;
    return WideValue(it->second.second, buffer, size);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    DWORD status = 0;
    if (Faulted(Api::GetSystemDirectoryW, "", &status)) return 0;
    return WideValue(M().systemDirectory, buffer, size);
}

DWORD WINAPI GetModuleFileNameW(HMODULE, LPWSTR buffer, DWORD size) {
    DWORD status = 0;
    if (Faulted(Api::GetModuleFileNameW, "", &status)) return 0;
    const std::string& value = M().modulePath;
    size_t copied = CopyUtf16(value, buffer, size);
    if (copied < Utf16(value).size()) {
        SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(copied);
}

DWORD WINAPI GetLastError(void) { return M().lastError; }

void WINAPI SetLastError(DWORD status) { M().lastError = status; }

DWORD WINAPI GetCurrentProcessId(void) { return 0x1234; }

int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideLength, LPSTR bytes, int byteSize,
                               LPCSTR, BOOL* usedDefault) {
    UINT cp = codePage == CP_ACP ? M().codePage : codePage;
    if (wideLength < 0) {
        wideLength = 0;
        while (wide[wideLength] != 0) ++wideLength;
        ++wideLength;  // the terminator too
    }
    std::string out;
    bool anyDefault = false;
    for (int i = 0; i < wideLength; ++i) {
        bool used = false;
        out += wide[i] == 0 ? std::string(1, '\0') : Rendered(cp, wide[i], &used);
        anyDefault = anyDefault || used;
    }
    if (usedDefault != nullptr) *usedDefault = anyDefault;
    if (byteSize == 0) return static_cast<int>(out.size());
    // Too small a buffer gets what fits, unterminated, and a failure (measured).
    size_t copy = out.size() < static_cast<size_t>(byteSize) ? out.size() : static_cast<size_t>(byteSize);
    memcpy(bytes, out.data(), copy);
    if (copy < out.size()) {
        SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(copy);
}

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

}  // extern "C"

namespace host {
static void RunStarted(size_t index) {
    Started& started = M().started[index];
    started.ran = true;
    Program run = M().programs[NormalisedProgram(started.program)];
    DWORD exitCode = run(started.commandLine);
    // The program may have started others: the list may have moved.
    M().started[index].exitCode = exitCode;
}
}  // namespace host

extern "C" {

BOOL WINAPI CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL inheritHandles, DWORD flags, LPVOID environment, LPCWSTR currentDirectory,
                           LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION information) {
    DWORD status = 0;
    std::string line = Utf8(commandLine);
    if (Faulted(Api::CreateProcessW, line, &status)) return FALSE;
    std::string program;
    if (!FindProgram(application ? "\"" + Utf8(application) + "\"" : line, &program)) {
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
        STARTUPINFOW zero;
        memset(&zero, 0, sizeof zero);
        zero.cb = sizeof zero;
        started.startupZeroed = memcmp(&zero, startupInfo, sizeof zero) == 0;
    }
    // The loader maps only a whole image.
    std::string content;
    bool whole32 = host::ReadFile(program, &content) && content.compare(0, ProgramImage().size(), ProgramImage()) == 0;
    bool whole64 = content.compare(0, ProgramImage(true).size(), ProgramImage(true)) == 0;
    if (!whole32 && !(whole64 && M().wow64)) {
        SetLastErrorValue(ERROR_BAD_EXE_FORMAT);
        return FALSE;
    }
    started.suspended = (flags & CREATE_SUSPENDED) != 0;
    M().started.push_back(started);
    size_t index = M().started.size() - 1;
    Handle process(HandleKind::Process);
    process.started = index;
    information->hProcess = NewHandle(process);
    Handle thread(HandleKind::Thread);
    thread.started = index;
    information->hThread = NewHandle(thread);
    information->dwProcessId = static_cast<DWORD>(1000 + index * 4);
    information->dwThreadId = information->dwProcessId + 1;
    // The program runs to its end at once, or when it is resumed; the wait
    // then finds it ended.
    if (!started.suspended) RunStarted(index);
    return TRUE;
}

DWORD WINAPI ResumeThread(HANDLE object) {
    Handle* handle = Enter(Api::ResumeThread, object, HandleKind::Thread);
    if (handle == nullptr) return static_cast<DWORD>(-1);
    Started& started = M().started[handle->started];
    if (!started.suspended || started.ran) return 0;
    RunStarted(handle->started);
    return 1;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    DWORD status = 0;
    if (Faulted(Api::WaitForSingleObject, "", &status)) return WAIT_FAILED;
    if (Handle* lock = FindHandle(object, HandleKind::Mutex)) {
        Mutex& mutex = M().mutexes[lock->mutexName];
        if (HeldElsewhere(mutex)) {
            // The holder never lets go within a simulated wait.
            M().lastMutexWait = milliseconds;
            return WAIT_TIMEOUT;
        }
        mutex.heldHere = true;
        mutex.taken++;
        bool abandoned = mutex.abandoned;
        mutex.abandoned = false;
        return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
    }
    Handle* handle = FindHandle(object, HandleKind::Process);
    if (handle == nullptr) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    Started& started = M().started[handle->started];
    started.waited = true;
    started.waitedMilliseconds = milliseconds;
    // A process left suspended never ends: the wait would hang.
    if (!started.ran) M().misuses++;
    return WAIT_OBJECT_0;
}

BOOL WINAPI GetExitCodeProcess(HANDLE object, LPDWORD exitCode) {
    Handle* handle = Enter(Api::GetExitCodeProcess, object, HandleKind::Process);
    if (handle == nullptr) return FALSE;
    *exitCode = M().started[handle->started].exitCode;
    return TRUE;
}

int WINAPI LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int size) {
    DWORD status = 0;
    if (Faulted(Api::LoadStringA, std::to_string(id), &status)) return 0;
    auto it = M().strings.find(id);
    if (it == M().strings.end() || size <= 0) {
        if (size > 0) buffer[0] = '\0';
        SetLastErrorValue(ERROR_RESOURCE_NAME_NOT_FOUND);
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

int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    for (;; ++a, ++b) {
        WCHAR ca = *a >= u'a' && *a <= u'z' ? static_cast<WCHAR>(*a - 32) : *a;
        WCHAR cb = *b >= u'a' && *b <= u'z' ? static_cast<WCHAR>(*b - 32) : *b;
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

// Named mutexes and their owners. The owner "SIDs" are tokens of the
// simulator; only their identity matters.
namespace host {
static char kAdministratorsSid, kSystemSid, kUserSid;
static char kDescriptor;
}  // namespace host

extern "C" {

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR wideName) {
    DWORD status = 0;
    std::string name = Upper(Utf8(wideName));
    if (Faulted(Api::CreateMutexW, name, &status)) return nullptr;
    // The access list converted last, when the call passes it.
    if (security == nullptr || security->lpSecurityDescriptor != &kDescriptor) M().lastMutexAccess.clear();
    auto it = M().mutexes.find(name);
    bool existed = it != M().mutexes.end();
    if (existed && !it->second.grantsUs) {
        SetLastErrorValue(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    Mutex& mutex = M().mutexes[name];
    mutex.handles++;
    if (!existed && initialOwner) mutex.heldHere = true;
    Handle handle(HandleKind::Mutex);
    handle.mutexName = name;
    HANDLE result = NewHandle(handle);
    SetLastErrorValue(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return result;
}

HANDLE WINAPI OpenMutexW(DWORD, BOOL, LPCWSTR wideName) {
    DWORD status = 0;
    std::string name = Upper(Utf8(wideName));
    if (Faulted(Api::OpenMutexW, name, &status)) return nullptr;
    auto it = M().mutexes.find(name);
    if (it == M().mutexes.end()) {
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!it->second.grantsUs) {
        SetLastErrorValue(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    it->second.handles++;
    Handle handle(HandleKind::Mutex);
    handle.mutexName = name;
    return NewHandle(handle);
}

HANDLE WINAPI CreateJobObjectW(LPSECURITY_ATTRIBUTES, LPCWSTR) {
    DWORD status = 0;
    if (Faulted(Api::CreateJobObjectW, "", &status)) return nullptr;
    return NewHandle(Handle(HandleKind::Job));
}

BOOL WINAPI SetInformationJobObject(HANDLE job, int infoClass, LPVOID info, DWORD size) {
    DWORD status = 0;
    if (Faulted(Api::SetInformationJobObject, "", &status)) return FALSE;
    Handle* handle = FindHandle(job, HandleKind::Job);
    if (handle == nullptr || infoClass != JobObjectExtendedLimitInformation ||
        size != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
        SetLastErrorValue(handle == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    handle->jobLimits = static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(info)->BasicLimitInformation.LimitFlags;
    return TRUE;
}

BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process) {
    DWORD status = 0;
    if (Faulted(Api::AssignProcessToJobObject, "", &status)) return FALSE;
    Handle* jobHandle = FindHandle(job, HandleKind::Job);
    Handle* processHandle = FindHandle(process, HandleKind::Process);
    if (jobHandle == nullptr || processHandle == nullptr) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Started& started = M().started[processHandle->started];
    // Put in only while it has not run yet: what ran before was outside.
    started.inJob = !started.ran;
    started.jobLimits = jobHandle->jobLimits;
    return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode) {
    Handle* handle = Enter(Api::TerminateProcess, process, HandleKind::Process);
    if (handle == nullptr) return FALSE;
    Started& started = M().started[handle->started];
    if (!started.ran) {
        started.ran = true;
        started.terminated = true;
        started.exitCode = exitCode;
    }
    return TRUE;
}

// A fixed moment, so a test can expect the record's time.
void WINAPI GetSystemTime(LPSYSTEMTIME time) { *time = SYSTEMTIME{2026, 12, 5, 18, 21, 4, 5, 0}; }

HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

// ntdll's query of a mutex, as GetProcAddress hands it out: the state of
// the simulated mutex, not taken.
static LONG WINAPI QueryMutant(HANDLE object, int infoClass, LPVOID info, DWORD size, LPDWORD) {
    DWORD status = 0;
    if (Faulted(Api::NtQueryMutant, "", &status)) return static_cast<LONG>(0xC0000022);  // access denied
    Handle* handle = FindHandle(object, HandleKind::Mutex);
    if (handle == nullptr) return static_cast<LONG>(0xC0000008);  // invalid handle
    if (infoClass != 0 || size < sizeof(MutantBasicInformation)) return static_cast<LONG>(0xC0000004);
    Mutex& mutex = M().mutexes[handle->mutexName];
    auto* basic = static_cast<MutantBasicInformation*>(info);
    bool held = HeldElsewhere(mutex) || mutex.heldHere;
    basic->currentCount = held ? 0 : 1;
    basic->ownedByCaller = mutex.heldHere ? 1 : 0;
    basic->abandoned = mutex.abandoned ? 1 : 0;
    return 0;
}

static int g_ntdll;

HMODULE WINAPI GetModuleHandleW(LPCWSTR name) {
    // ntdll is in every process; nothing else is asked for.
    if (Upper(Utf8(name)) == "NTDLL.DLL") return reinterpret_cast<HMODULE>(&g_ntdll);
    SetLastErrorValue(126);  // module not found
    return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
    DWORD status = 0;
    if (Faulted(Api::GetProcAddress, name, &status)) return nullptr;
    if (module == reinterpret_cast<HMODULE>(&g_ntdll) && std::string(name) == "NtQueryMutant")
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&QueryMutant));
    SetLastErrorValue(127);  // procedure not found
    return nullptr;
}

void WINAPI Sleep(DWORD milliseconds) { M().slept += milliseconds; }

BOOL WINAPI IsWow64Process(HANDLE, BOOL* wow64) {
    DWORD status = 0;
    if (Faulted(Api::IsWow64Process, "", &status)) return FALSE;
    *wow64 = M().wow64 ? TRUE : FALSE;
    return TRUE;
}

BOOL WINAPI ReleaseMutex(HANDLE object) {
    DWORD status = 0;
    if (Faulted(Api::ReleaseMutex, "", &status)) return FALSE;
    Handle* handle = FindHandle(object, HandleKind::Mutex);
    if (handle == nullptr || !M().mutexes[handle->mutexName].heldHere) {
        SetLastErrorValue(ERROR_NOT_OWNER);
        return FALSE;
    }
    M().mutexes[handle->mutexName].heldHere = false;
    return TRUE;
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD, PSECURITY_DESCRIPTOR* descriptor,
                                                                 DWORD*) {
    DWORD status = 0;
    std::string sddl = Utf8(text);
    if (Faulted(Api::ConvertStringSecurityDescriptorToSecurityDescriptorW, sddl, &status)) return FALSE;
    M().lastMutexAccess = sddl;
    M().descriptors++;
    *descriptor = &kDescriptor;
    return TRUE;
}

DWORD WINAPI GetSecurityInfo(HANDLE object, int, DWORD, PSID* owner, PSID*, PACL*, PACL*,
                             PSECURITY_DESCRIPTOR* descriptor) {
    Handle* handle = nullptr;
    LSTATUS entered = EnterReturning(Api::GetSecurityInfo, "", object, HandleKind::Mutex, &handle);
    if (entered != ERROR_SUCCESS) return static_cast<DWORD>(entered);
    switch (M().mutexes[handle->mutexName].maker) {
        case Maker::Administrators: *owner = &kAdministratorsSid; break;
        case Maker::System: *owner = &kSystemSid; break;
        case Maker::User: *owner = &kUserSid; break;
        case Maker::Unknown: *owner = nullptr; break;
    }
    M().descriptors++;
    *descriptor = &kDescriptor;
    return ERROR_SUCCESS;
}

BOOL WINAPI IsWellKnownSid(PSID sid, int type) {
    return (type == WinBuiltinAdministratorsSid && sid == &kAdministratorsSid) ||
           (type == WinLocalSystemSid && sid == &kSystemSid);
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
    if (memory == &kDescriptor) {
        if (M().descriptors == 0) M().misuses++;
        else M().descriptors--;
    }
    return nullptr;
}

}  // extern "C"
