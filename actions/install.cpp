#include "actions/install.h"

#include <string.h>

#include "actions/exec.h"
#include "actions/installer_wait.h"
#include "actions/removal.h"
#include "actions/step.h"
#include "inspect/config_snapshot.h"
#include "inspect/journal.h"
#include "log/log.h"
#include "package/package.h"
#include "platform/bounded_text.h"
#include "store/program_key.h"

// Where the setup is and the command line that starts it, found without a
// line: the check before the removal makes it quietly, the installation
// logs it (LogPlan), line for line where it stopped.
struct SetupPlan {
    enum Stop { NoModule, ModuleTooLong, PatternTooLong, NotFound, CommandTooLong, Whole } stop = NoModule;
    DWORD status = ERROR_SUCCESS;
    WidePath module;   // this program's path, as far as it was read
    WidePath folder;   // its folder, without a trailing backslash
    WidePath pattern;  // the setup's pattern in that folder
    WIN32_FIND_DATAW setup = {};
    size_t choicesTried = 0;  // kChoices up to the one whose switch did not fit, or all
    WidePath commandLine;
};

// This program's folder; the first file beside it whose name matches the
// setup's pattern (a folder of that name is no program and is passed over);
// the setup's path quoted as one token, then one switch per recorded choice.
static DWORD PlanSetup(HINSTANCE instance, ConfigFlags mask, SetupPlan* plan) {
    memset(&plan->setup, 0, sizeof plan->setup);
    plan->choicesTried = 0;
    plan->status = ERROR_SUCCESS;
    DWORD length = GetModuleFileNameW(instance, plan->module.text, static_cast<DWORD>(plan->module.kCapacity));
    if (length == 0) {
        plan->stop = SetupPlan::NoModule;
        return plan->status = GetLastError();
    }
    if (length >= plan->module.kCapacity) {
        // A full buffer means the path was cut; older systems leave it unterminated.
        plan->module.text[plan->module.kCapacity - 1] = 0;
        plan->stop = SetupPlan::ModuleTooLong;
        return plan->status = ERROR_FILENAME_EXCED_RANGE;
    }
    plan->folder.CopyFrom(plan->module);
    size_t last = 0;
    for (size_t i = 0; plan->folder.text[i] != 0; ++i) {
        if (plan->folder.text[i] == u'\\') last = i;
    }
    if (plan->folder.text[last] == u'\\') plan->folder.text[last] = 0;

    if (!plan->pattern.Copy(plan->folder.text) || !plan->pattern.Append(u"\\") || !plan->pattern.Append(kSetupPattern)) {
        plan->stop = SetupPlan::PatternTooLong;
        return plan->status = ERROR_FILENAME_EXCED_RANGE;
    }
    HANDLE find = FindFirstFileW(plan->pattern.text, &plan->setup);
    bool found = find != INVALID_HANDLE_VALUE;
    while (found && (plan->setup.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        found = FindNextFileW(find, &plan->setup) != FALSE;
    // The listing ends with "no more files"; a pattern that matched
    // only folders reads as no match at all.
    if (!found) plan->status = find == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_FILE_NOT_FOUND;
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    if (!found) {
        plan->stop = SetupPlan::NotFound;
        return plan->status;
    }

    WidePath& line = plan->commandLine;
    bool whole = line.Copy(u"\"") && line.Append(plan->folder.text) && line.Append(u"\\") &&
                 line.Append(plan->setup.cFileName) && line.Append(u"\"");
    for (size_t i = 0; whole && i < CountOf(kChoices); ++i) {
        plan->choicesTried = i + 1;
        if (!(mask & kChoices[i].bit)) continue;
        whole = line.Append(u" /v\"") && line.AppendAscii(kChoices[i].property) && line.Append(u"=1\"");
    }
    plan->stop = whole ? SetupPlan::Whole : SetupPlan::CommandTooLong;
    if (!whole) plan->status = ERROR_FILENAME_EXCED_RANGE;
    return plan->status;
}

// The installation's lines of the plan, in the order its steps ran.
__attribute__((noipa)) static void LogPlan(const SetupPlan& plan, ConfigFlags mask) {
    if (plan.stop == SetupPlan::NoModule) {
        WriteLog(LOG_ESSENTIAL, "ERROR: GetModuleFileName failed (err=%d)\r\n", static_cast<int>(plan.status));
        return;
    }
    if (plan.stop == SetupPlan::ModuleTooLong) {
        LogPathTooLong(plan.module.text);
        return;
    }
    WriteLog(LOG_INFO, "ModuleFileName=[%s]\r\n", AsLogged(plan.module.text).text);
    WriteLog(LOG_INFO, "ModuleFileDirectory=[%s]\r\n", AsLogged(plan.folder.text).text);
    if (plan.stop == SetupPlan::PatternTooLong) {
        LogPathTooLong(plan.pattern.text);
        return;
    }
    if (plan.stop == SetupPlan::NotFound) {
        WriteLog(LOG_ESSENTIAL, "ERROR: FindFirstFile failed (err=%d)\r\n", static_cast<int>(plan.status));
        return;
    }
    WriteLog(LOG_INFO, "File - attrib=0x%X, name=%s\r\n", plan.setup.dwFileAttributes, AsLogged(plan.setup.cFileName).text);
    for (size_t i = 0; i < plan.choicesTried; ++i) {
        const Choice& choice = kChoices[i];
        if (mask & choice.bit) WriteLog(LOG_INFO, "%s ==> add /v\"%s=1\"\r\n", choice.label, choice.property);
    }
    if (plan.stop == SetupPlan::CommandTooLong) LogCommandLineTooLong();
}

static WORD Word(const BYTE* at) { return static_cast<WORD>(at[0] | at[1] << 8); }
static DWORD Dword(const BYTE* at) { return Word(at) | static_cast<DWORD>(Word(at + 2)) << 16; }
static bool PowerOfTwo(DWORD value) { return value != 0 && (value & (value - 1)) == 0; }

// What the loader needs before it maps a program, read from its first
// bytes: the headers of an executable (not a library) for this processor
// and a Windows subsystem, alignments and sizes the loader takes, and every
// section inside the file and the image. An empty, cut-short or text file
// under the setup's name fails here, before anything is removed, instead
// of at CreateProcess afterwards.
static bool IsStartableImage(const BYTE* header, DWORD length, uint64_t fileSize) {
    if (length < 64 || Word(header) != 0x5A4D) return false;  // "MZ"
    DWORD pe = Dword(header + 0x3C);
    if (pe > length || length - pe < 24 || Dword(header + pe) != 0x00004550) return false;  // "PE\0\0"
    WORD machine = Word(header + pe + 4);
    WORD sections = Word(header + pe + 6);
    WORD optionalSize = Word(header + pe + 20);
    WORD characteristics = Word(header + pe + 22);
    const WORD kExecutable = 0x0002, kLibrary = 0x2000;
    if (!(characteristics & kExecutable) || (characteristics & kLibrary)) return false;
    BOOL wow64 = FALSE;
    // A 64-bit program starts only where this 32-bit one runs on 64-bit Windows.
    if (machine != 0x014C && !(machine == 0x8664 && IsWow64Process(GetCurrentProcess(), &wow64) && wow64)) return false;
    size_t optional = pe + 24;
    if (optionalSize < 70 || length - optional < optionalSize) return false;
    const BYTE* fields = header + optional;
    WORD magic = Word(fields);
    WORD subsystem = Word(fields + 68);
    // PE32 for x86, PE32+ for x64; a GUI or console program.
    if (magic != (machine == 0x8664 ? 0x20B : 0x10B) || (subsystem != 2 && subsystem != 3)) return false;
    DWORD sectionAlignment = Dword(fields + 32);
    DWORD fileAlignment = Dword(fields + 36);
    uint64_t imageSize = Dword(fields + 56);
    uint64_t headersSize = Dword(fields + 60);
    if (!PowerOfTwo(fileAlignment) || fileAlignment < 512 || fileAlignment > 0x10000) return false;
    if (!PowerOfTwo(sectionAlignment) || sectionAlignment < fileAlignment) return false;
    size_t table = optional + optionalSize;
    if (sections == 0 || (length - table) / 40 < sections) return false;
    // The headers, the section table among them, lie inside the image.
    if (headersSize < table + 40u * sections || imageSize < headersSize) return false;
    for (WORD i = 0; i < sections; ++i) {
        const BYTE* section = header + table + 40 * i;
        uint64_t virtualSize = Dword(section + 8);
        uint64_t virtualStart = Dword(section + 12);
        uint64_t rawSize = Dword(section + 16);
        uint64_t rawStart = Dword(section + 20);
        if (rawSize != 0 && rawStart + rawSize > fileSize) return false;
        if (virtualStart + (virtualSize != 0 ? virtualSize : rawSize) > imageSize) return false;
    }
    return true;
}

// The setup checked before the removal, held until it has started: the file
// shared for reading only, so nobody writes, deletes or renames it, and its
// folder without delete sharing, so it is not renamed either (Wine renames
// a folder that holds an open file).
static HANDLE g_held[2];
// The setup's first bytes, read before the removal: here, not in a frame,
// which stays under the size that would need a stack probe (CMakeLists.txt).
static BYTE g_header[4096];

// The run's one read of the snapshot and the plan made with it: before the
// removal in a full run, in the installation phase when none was made.
struct Plan {
    bool made = false;
    KeyResult read = {};
    ConfigFlags mask = 0;
    SetupPlan setup;
};
static Plan g_plan;

// Reached through a pointer, as LogPlan reaches the plan, not folded onto
// the one object: every field named by its address costs a relocation.
__attribute__((noipa)) static void MakePlan(HINSTANCE instance, Plan* plan) {
    plan->read = ReadSnapshot(&plan->mask);
    PlanSetup(instance, plan->mask, &plan->setup);
}

void ReleaseSetup() {
    for (HANDLE& held : g_held) {
        if (held != nullptr) CloseHandle(held);
        held = nullptr;
    }
    g_plan.made = false;
}

static HANDLE Hold(const WCHAR* path, DWORD share, DWORD flags) {
    HANDLE held = CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
    return held == INVALID_HANDLE_VALUE ? nullptr : held;
}

// 0 when the file is held and is a program this Windows can start; the
// status of the call that failed; or ERROR_BAD_EXE_FORMAT. The handles and
// the buffer reached through their addresses, as MakePlan reaches the plan.
__attribute__((noipa)) static DWORD HoldImage(HANDLE* held, BYTE* header, const WCHAR* folder, const WCHAR* path) {
    held[0] = Hold(folder, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_BACKUP_SEMANTICS);
    if (held[0] != nullptr) held[1] = Hold(path, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
    if (held[1] == nullptr) return GetLastError();
    DWORD length = 0;
    LARGE_INTEGER size;
    size.QuadPart = 0;
    DWORD status = ERROR_SUCCESS;
    if (!ReadFile(held[1], header, sizeof g_header, &length, nullptr) || !GetFileSizeEx(held[1], &size)) {
        status = GetLastError();
    } else if (!IsStartableImage(header, length, static_cast<uint64_t>(size.QuadPart))) {
        status = ERROR_BAD_EXE_FORMAT;
    }
    return status;
}

// After a removal that left work for the restart, the setup waits for the
// run after it: Windows clears its list of pending deletes at the restart
// and drops the removal's volatile mark.
// So it does after a removal ended at its first step, when what msiexec
// said is not known. No journal reads as done.
static bool WaitsForRestart() {
    DWORD step;  // set by the read
    ReadRemovalStep(&step);
    if (RestartOwed(step)) {
        WriteLog(LOG_ESSENTIAL, "The removal's deletes wait for a restart: the setup starts in the run after it\r\n");
        return true;
    }
    if (step == REMOVAL_RESTART) WriteRemovalStep(REMOVAL_DONE);
    return false;
}

// Exit codes of a program the loader could not start: a library missing
// or unusable, an entry point missing.
static bool LoadFailed(DWORD exitCode) {
    const DWORD kLoadFailures[] = {0xC0000135, 0xC0000139, 0xC0000142, 0xC000007B};
    for (DWORD failure : kLoadFailures) {
        if (exitCode == failure) return true;
    }
    return false;
}

StepResult InstallNewDriver(HINSTANCE instance) {
    TraceEnter("InstallNewDriver");
    if (WaitsForRestart()) {
        TraceExit("InstallNewDriver");
        return {StepEnd::RestartNeeded, ERROR_SUCCESS_REBOOT_REQUIRED};
    }
    // Started as checked before the removal, whatever the folder holds now;
    // an installation-only run plans here, and without a readable snapshot
    // its setup still runs, with no switches.
    if (!g_plan.made) MakePlan(instance, &g_plan);
    LogStoredConfig(g_plan.read, g_plan.mask);
    LogPlan(g_plan.setup, g_plan.mask);
    DWORD status = g_plan.setup.status;
    StepResult result = {StepEnd::NoSetup, status};
    if (status == ERROR_SUCCESS) {
        DWORD exitCode = ERROR_INSTALL_ALREADY_RUNNING;
        if (InstallerIdle()) exitCode = ExecCmd(&g_plan.setup.commandLine);
        if (LoadFailed(exitCode))
            WriteLog(LOG_ESSENTIAL, "ERROR: the setup could not be loaded, a library it needs is missing or unusable (err=0x%X)\r\n",
                     exitCode);
        result = FromExitCode(exitCode);
    }

    TraceExit("InstallNewDriver");
    return result;
}

StepResult PrepareSetup(HINSTANCE instance) {
    WidePath path;
    const char* problem = "no setup program to start beside this program";

    MakePlan(instance, &g_plan);
    const SetupPlan& plan = g_plan.setup;
    DWORD status = plan.status;
    // The path is checked first: a path that does not fit is no setup to start.
    if (plan.stop >= SetupPlan::CommandTooLong &&
        (!path.Copy(plan.folder.text) || !path.Append(u"\\") || !path.Append(plan.setup.cFileName))) {
        status = ERROR_FILENAME_EXCED_RANGE;
    } else if (plan.stop == SetupPlan::CommandTooLong) {
        problem = "the setup's command line with the recorded choices is too long";
    }
    if (status == ERROR_SUCCESS) {
        status = HoldImage(g_held, g_header, plan.folder.text, path.text);
        if (status == ERROR_BAD_EXE_FORMAT) problem = "the setup is not a program this Windows can start";
        if (status == ERROR_SHARING_VIOLATION) problem = "the setup cannot be held until it starts";
    }
    // The choices just stored, or a setup started with choices nobody made:
    // a removal that could not be carried on, as when they cannot be stored.
    StepEnd end = StepEnd::NoSetup;
    if (g_plan.read.status != ERROR_SUCCESS) {
        status = static_cast<DWORD>(g_plan.read.status);
        problem = "the choices cannot be read back";
        end = StepEnd::Failed;
    }
    if (status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, "ERROR: %s, nothing removed (err=%d)\r\n", problem, static_cast<int>(status));
        return {end, status};
    }
    g_plan.made = true;
    return {StepEnd::Done, ERROR_SUCCESS};
}
