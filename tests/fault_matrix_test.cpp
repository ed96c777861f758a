// Every platform call of a full run, made to fail in turn: the run logs the
// failure, goes on as far as the failure allows, touches nothing it may not
// touch, and leaves no handle open.
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/run.h"
#include "fixture.h"
#include "package/package.h"

namespace {

using host::Api;

const std::string& kLogPath = kLogFile;
const std::string kLogInCurrentFolder = "C:\\Tools\\pkgmend.log";
// The name of its own a run's log keeps when the log's name is held.
const std::string kOwnLog = "C:\\users\\tester\\Temp\\pkgmend-20261218T210405Z-4660.log";
const std::string kInformation = "C:\\Program Files (x86)\\InstallShield Installation Information";
const std::string kFolder = kInformation + "\\" + OLD_PRODUCT_CODE;
const std::string kApplication = "C:\\Program Files (x86)\\Talvery Electronics\\Portavia\\Application\\";
const std::string kHub = "SYSTEM\\CurrentControlSet\\Services\\hcx3hub\\Parameters";
const std::string kController = "SYSTEM\\CurrentControlSet\\Services\\hcx3xhc\\Parameters";
const char kMsiexec[] = "C:\\windows\\system32\\msiexec.exe";
const char kSetup[] = "C:\\Tools\\TALVERY-USB3-Host-Driver-2110-setup.exe";
const char kFirstLine[] = "-->{CheckDriverVersion}\r\n";

// Monitor missing (0x02), DisableSSLinkPM 1 (0x04), PMUtlEnable 0 (0x08),
// SelectiveSuspendMode 0 (0x10); SSLinkTimeoutMode 1 sets nothing.
const DWORD kMask = 0x1E;
const DWORD kNoKey = 0xFFFFFFFFu;
const DWORD kNoValue = 0xFFFFFFFEu;

// The information folder, as DumpTree shows it below the folder's own path.
const Lines kWholeTree = {"\\", "\\setup.ini", "\\sub\\", "\\sub\\data1.cab", "\\sub\\layout.bin"};

// The program's key is there from the run's start record on, without a snapshot.
const std::string kNoSnapshot = "ERROR: RegQueryValueEx failed (CurrentConfig, err=2)";
const std::string kNoSetup = "ERROR: no setup program to start beside this program, nothing removed (err=";
const std::string kNotReadBack = "ERROR: the choices cannot be read back, nothing removed (err=5)";
const std::string kNotRemoved = "ERROR: the old package is not removed, its uninstall entry and folder stay (err=";
const std::string kFolderThere = "ERROR: the information folder is still there, the next run goes on with it";
const std::string kNoJob = " failed, the program may outlive this run (err=5)";

enum Copy { kSame, kFileLacksFirstLine, kStdoutLacksFirstLine, kBothLackFirstLine, kStdoutNamesOwnLog };

struct Row {
    const char* what;
    Api api = Api::Count;  // Count: nothing fails
    DWORD status = ERROR_ACCESS_DENIED;
    int skip = 0;
    int times = 1;
    const char* match = "";
    Lines failures = {};          // every failure line of the log, in order
    const char* line = nullptr;   // a further line the log must hold
    bool snapshot = true;         // the snapshot was taken
    bool removal = true;          // the removal's steps ran
    bool install = true;          // the installation phase ran
    bool msiexec = true;          // msiexec was started
    bool setup = true;            // the setup was started
    DWORD stored = kMask;         // CurrentConfig afterwards
    DWORD switches = kMask;       // the choices on the setup's command line
    bool entryGone = true;        // the InstallShield uninstall entry
    Lines left = {};              // what stays of the information folder
    bool entryStep = true;        // the entry's step ran after msiexec
    bool folderStep = true;       // the folder's step ran after it
    std::string logPath = kLogPath;
    Copy copy = kSame;
};

bool IsFailure(const std::string& line) {
    return line.compare(0, 7, "ERROR: ") == 0 || line.find(" failed (") != std::string::npos;
}

std::string SetupCommandLine(DWORD mask) {
    std::string line = std::string("\"") + kSetup + "\"";
    for (const Choice& choice : kChoices) {
        if (mask & choice.bit) line += std::string(" /v\"") + choice.property + "=1\"";
    }
    return line;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The dump's lines without those of the places a run may change.
std::string Without(const std::string& dump, const Lines& places) {
    std::string kept;
    for (size_t start = 0; start < dump.size();) {
        size_t end = dump.find('\n', start);
        std::string line = dump.substr(start, end - start);
        start = end + 1;
        bool allowed = false;
        for (const std::string& place : places) {
            std::string upper = Upper(line);
            std::string prefix = Upper(place);
            if (upper.compare(0, prefix.size(), prefix) == 0 && upper.size() > prefix.size() &&
                strchr("\\] ", upper[prefix.size()]) != nullptr)
                allowed = true;
        }
        if (!allowed) kept += line + "\n";
    }
    return kept;
}

std::string Outside() {
    return Without(host::DumpRegistry(), {std::string("[") + kInstallShieldEntry, std::string("[") + kProgramKey}) +
           Without(host::DumpTree(), {kFolder, kLogPath, kLogInCurrentFolder, kOwnLog});
}

// What stays of the information folder, as paths below it.
Lines FolderLeft() {
    Lines left;
    std::string dump = host::DumpTree(kFolder);
    for (size_t start = 0; start < dump.size();) {
        size_t end = dump.find('\n', start);
        std::string line = dump.substr(start, end - start);
        start = end + 1;
        left.push_back(line.substr(kFolder.size(), line.find(' ', kFolder.size()) - kFolder.size()));
    }
    return left;
}

// How often a call was made whose argument holds `match`.
int Calls(Api api, const std::string& match) {
    int count = 0;
    const std::string name = host::ApiName(api);
    for (const std::string& call : host::CallLog()) {
        if (call.compare(0, name.size(), name) != 0 || (call.size() > name.size() && call[name.size()] != ' ')) continue;
        if (Upper(call.substr(name.size())).find(Upper(match)) != std::string::npos) ++count;
    }
    return count;
}


class FaultMatrixTest : public MachineTest {
protected:
    // An old 2.1 package on both entries, the utility present and the
    // monitor missing, the driver parameters, the information folder as a
    // small tree, msiexec and the setup; and things the run must leave alone.
    static void OldPackage() {
        // Registered as the Wine suite registers it.
        ImportFixture("actions/installshield_entry.reg");
        ImportFixture("installed_state/uninstall_entry.reg", {{"ENTRY", OLD_PRODUCT_CODE}, {"VERSION", "2.1.0.0"}});
        ImportFixture("installed_state/driver_parameters.reg",
                      {{"SSLINKTIMEOUTMODE", "dword:00000001"}, {"PMUTLENABLE", "dword:00000000"},
                       {"SELECTIVESUSPENDMODE", "dword:00000000"}, {"DISABLESSLINKPM", "dword:00000001"}});
        host::SetString(UNINSTALL_ROOT "{11111111-2222-3333-4444-555555555555}", "DisplayVersion", "2.1.0.0");
        host::SetString("SOFTWARE\\Talvery Electronics\\Portavia", "InstallDir", kApplication);
        host::AddFile(kApplication + "hcx3utl.exe", "MZ");
        host::AddFile(kFolder + "\\setup.ini", "[Startup]");
        host::AddFile(kFolder + "\\sub\\data1.cab", "MSCF");
        host::AddFile(kFolder + "\\sub\\layout.bin", "layout");
        host::AddFile(kInformation + "\\{11111111-2222-3333-4444-555555555555}\\setup.ini", "other product");
        host::AddProgram(kMsiexec, [](const std::string&) { return 0u; });
        host::AddProgram(kSetup, [](const std::string&) { return 0u; });
        host::SetCommandLine("\"C:\\Tools\\pkgmend.exe\" -enable_logging");
    }

    static int RunWinMain() {
        char unused[] = "";
        return WinMain(reinterpret_cast<HINSTANCE>(0x400000), nullptr, unused, 1);
    }

    static bool Started(const std::string& program) {
        for (const host::Started& started : host::StartedPrograms()) {
            if (Upper(started.program) == Upper(program)) return true;
        }
        return false;
    }
};

const Row kRows[] = {
    {.what = "nothing fails"},
    // Log and environment.
    {.what = "Temp unreadable: the log goes to the current folder",
     .api = Api::GetEnvironmentVariableW, .status = ERROR_ENVVAR_NOT_FOUND, .match = "Temp",
     .logPath = kLogInCurrentFolder},
    // The run lock: failing to make or wait for it never stops the repair.
    {.what = "lock's access list not made", .api = Api::ConvertStringSecurityDescriptorToSecurityDescriptorW},
    {.what = "lock not made", .api = Api::CreateMutexW, .status = ERROR_INVALID_PARAMETER},
    {.what = "wait for the lock fails", .api = Api::WaitForSingleObject, .status = ERROR_INVALID_HANDLE},
    {.what = "lock not released", .api = Api::ReleaseMutex},
    {.what = "lock not closed", .api = Api::CloseHandle, .skip = 9},
    // Windows Installer's mutex: one that cannot be opened tells nothing, and the run goes on.
    {.what = "installer's mutex not opened", .api = Api::OpenMutexW, .times = -1},
    // The log: a file that cannot be made loses its line, standard output not.
    {.what = "log file not created at the first line", .api = Api::CreateFileW, .status = ERROR_SHARING_VIOLATION,
     .match = "~pm", .copy = kFileLacksFirstLine},
    {.what = "log's name cannot be taken: a name of its own", .api = Api::MoveFileExW, .logPath = kOwnLog,
     .copy = kStdoutNamesOwnLog},
    {.what = "first write to the log file", .api = Api::WriteFile, .status = 112, .copy = kFileLacksFirstLine},
    {.what = "no standard output for the first line", .api = Api::GetStdHandle, .copy = kStdoutLacksFirstLine},
    {.what = "ProgramFiles unreadable for the snapshot", .api = Api::GetEnvironmentVariableW,
     .status = ERROR_ENVVAR_NOT_FOUND, .match = "ProgramFiles",
     .failures = {"ERROR: GetEnvironmentVariable failed (err=203)"}, .stored = 0x1C, .switches = 0x1C},
    {.what = "ProgramFiles unreadable for the folder", .api = Api::GetEnvironmentVariableW,
     .status = ERROR_ENVVAR_NOT_FOUND, .skip = 1, .match = "ProgramFiles",
     .failures = {"ERROR: GetEnvironmentVariable failed (err=203)", kFolderThere}, .left = kWholeTree},
    // Version check.
    {.what = "InstallShield entry not opened", .api = Api::RegOpenKeyExA, .match = "InstallShield_",
     .failures = {std::string("ERROR: RegOpenKeyEx failed (") + kInstallShieldEntry + ", err=5)"}},
    {.what = "Windows Installer entry not opened", .api = Api::RegOpenKeyExA, .match = "Uninstall\\{",
     .failures = {std::string("ERROR: RegOpenKeyEx failed (") + kInstallerEntry + ", err=5)"}},
    {.what = "neither entry opened: no removal, the setup still runs", .api = Api::RegOpenKeyExA, .times = 2,
     .match = "\\Uninstall\\",
     .failures = {std::string("ERROR: RegOpenKeyEx failed (") + kInstallShieldEntry + ", err=5)",
                  std::string("ERROR: RegOpenKeyEx failed (") + kInstallerEntry + ", err=5)", kNoSnapshot},
     .snapshot = false, .removal = false, .msiexec = false, .stored = kNoValue, .switches = 0, .entryGone = false,
     .left = kWholeTree},
    {.what = "InstallShield version not read", .api = Api::RegQueryValueExA, .match = "DisplayVersion",
     .failures = {"ERROR: RegQueryValueEx failed (DisplayVersion, err=5)"}},
    {.what = "Windows Installer version not read", .api = Api::RegQueryValueExA, .skip = 1, .match = "DisplayVersion",
     .failures = {"ERROR: RegQueryValueEx failed (DisplayVersion, err=5)"}},
    {.what = "first key not closed", .api = Api::RegCloseKey},
    // Before anything is removed: the choices recorded, and the setup there
    // to be started with them. Without it the old package stays, and so
    // does the new setup: the machine keeps one package.
    {.what = "own path unavailable before the removal", .api = Api::GetModuleFileNameW, .status = ERROR_INVALID_HANDLE,
     .failures = {kNoSetup + "6)"}, .removal = false, .install = false, .msiexec = false, .setup = false,
     .entryGone = false, .left = kWholeTree},
    {.what = "setup not found before the removal", .api = Api::FindFirstFileW, .status = ERROR_FILE_NOT_FOUND,
     .match = "TALVERY", .failures = {kNoSetup + "2)"}, .removal = false, .install = false, .msiexec = false,
     .setup = false, .entryGone = false, .left = kWholeTree},
    {.what = "setup not readable before the removal", .api = Api::CreateFileW, .match = "setup.exe",
     .failures = {kNoSetup + "5)"}, .removal = false, .install = false, .msiexec = false, .setup = false,
     .entryGone = false, .left = kWholeTree},
    {.what = "setup's header not read before the removal", .api = Api::ReadFile,
     .failures = {kNoSetup + "5)"}, .removal = false, .install = false, .msiexec = false, .setup = false,
     .entryGone = false, .left = kWholeTree},
    {.what = "setup's size not read before the removal", .api = Api::GetFileSizeEx,
     .failures = {kNoSetup + "5)"}, .removal = false, .install = false, .msiexec = false, .setup = false,
     .entryGone = false, .left = kWholeTree},
    // The choices just stored must read back, or the setup would start without them.
    {.what = "snapshot key not opened before the removal", .api = Api::RegOpenKeyExA, .skip = 2, .match = "pkgmend",
     .failures = {kNotReadBack}, .removal = false, .install = false, .msiexec = false, .setup = false,
     .entryGone = false, .left = kWholeTree},
    {.what = "snapshot not read before the removal", .api = Api::RegQueryValueExA, .match = "CurrentConfig",
     .failures = {kNotReadBack}, .removal = false, .install = false, .msiexec = false, .setup = false,
     .entryGone = false, .left = kWholeTree},
    {.what = "listing of the setup not closed before the removal", .api = Api::FindClose},
    {.what = "setup's probe not closed", .api = Api::CloseHandle, .skip = 1},
    // Snapshot.
    {.what = "utility held open by another program", .api = Api::CreateFileW, .status = ERROR_SHARING_VIOLATION,
     .match = "hcx3utl", .line = "Utility program not installed", .stored = 0x1F, .switches = 0x1F},
    {.what = "utility probe not closed", .api = Api::CloseHandle},
    // An unreadable journal is no journal: the snapshot is taken anew.
    {.what = "journal not readable", .api = Api::RegOpenKeyExA, .match = "pkgmend"},
    {.what = "hub parameters not opened", .api = Api::RegOpenKeyExA, .match = "hcx3hub",
     .failures = {"ERROR: RegOpenKeyEx failed (" + kHub + ", err=5)"}, .stored = 0x06, .switches = 0x06},
    {.what = "SSLinkTimeoutMode not read", .api = Api::RegQueryValueExA, .match = "SSLinkTimeoutMode",
     .failures = {"RegQueryValueEx failed (SSLinkTimeoutMode) (err=5)"}},
    {.what = "PMUtlEnable not read", .api = Api::RegQueryValueExA, .match = "PMUtlEnable",
     .failures = {"RegQueryValueEx failed (PMUtlEnable) (err=5)"}, .stored = 0x16, .switches = 0x16},
    {.what = "SelectiveSuspendMode not read", .api = Api::RegQueryValueExA, .match = "SelectiveSuspendMode",
     .failures = {"ERROR: RegQueryValueEx failed (SelectiveSuspendMode) (err=5)"}, .stored = 0x0E, .switches = 0x0E},
    {.what = "controller parameters not opened", .api = Api::RegOpenKeyExA, .match = "hcx3xhc",
     .failures = {"ERROR: RegOpenKeyEx failed (" + kController + ", err=5)"}, .stored = 0x1A, .switches = 0x1A},
    {.what = "DisableSSLinkPM not read", .api = Api::RegQueryValueExA, .match = "DisableSSLinkPM",
     .failures = {"ERROR: RegQueryValueEx failed (DisableSSLinkPM) (err=5)"}, .stored = 0x1A, .switches = 0x1A},
    // Choices that cannot be recorded could not reach the new setup: nothing is removed.
    {.what = "snapshot key not created", .api = Api::RegCreateKeyExA, .skip = 1,
     .failures = {"ERROR: RegCreateKeyEx failed (err=5)", "ERROR: the choices cannot be recorded, nothing removed"},
     .removal = false, .install = false, .msiexec = false, .setup = false, .stored = kNoValue, .entryGone = false,
     .left = kWholeTree},
    {.what = "snapshot not written", .api = Api::RegSetValueExA, .match = "CurrentConfig",
     .failures = {"ERROR: RegSetValueEx failed (err=5)", "ERROR: the choices cannot be recorded, nothing removed"},
     .removal = false, .install = false, .msiexec = false, .setup = false, .stored = kNoValue, .entryGone = false,
     .left = kWholeTree},
    // The journal: without its first step recorded nothing is removed; a
    // later step not recorded leaves the journal behind for the next run.
    {.what = "journal's first step not written", .api = Api::RegSetValueExA, .match = "RemovalStep",
     .failures = {"ERROR: RegSetValueEx failed (RemovalStep, err=5)", "ERROR: the removal cannot be recorded, nothing removed"},
     .removal = false, .install = false, .msiexec = false, .setup = false, .entryGone = false, .left = kWholeTree},
    {.what = "journal's entry step not written", .api = Api::RegSetValueExA, .skip = 1, .match = "RemovalStep",
     .failures = {"ERROR: RegSetValueEx failed (RemovalStep, err=5)"}, .entryGone = false, .left = kWholeTree,
     .entryStep = false},
    {.what = "journal's folder step not written", .api = Api::RegSetValueExA, .skip = 2, .match = "RemovalStep",
     .failures = {"ERROR: RegSetValueEx failed (RemovalStep, err=5)"}, .left = kWholeTree, .folderStep = false},
    {.what = "journal's end not written", .api = Api::RegSetValueExA, .skip = 3, .match = "RemovalStep",
     .failures = {"ERROR: RegSetValueEx failed (RemovalStep, err=5)"}},
    {.what = "folder's end not seen", .api = Api::GetFileAttributesW},
    {.what = "snapshot key not closed", .api = Api::RegCloseKey, .skip = 4},
    // Removal.
    // A removal that did not go through leaves the package whole: its entry
    // and folder stay, and no new setup is started beside it.
    {.what = "system directory unreadable", .api = Api::GetSystemDirectoryW,
     .failures = {"ERROR: GetSystemDirectory failed (err=5)", kNotRemoved + "5)"}, .install = false,
     .msiexec = false, .setup = false, .entryGone = false, .left = kWholeTree, .entryStep = false},
    {.what = "msiexec not started", .api = Api::CreateProcessW, .status = ERROR_FILE_NOT_FOUND, .match = "msiexec",
     .failures = {"ERROR: CreateProcess failed (err=2)", kNotRemoved + "2)"}, .install = false, .msiexec = false,
     .setup = false, .entryGone = false, .left = kWholeTree, .entryStep = false},
    {.what = "msiexec not resumed", .api = Api::ResumeThread,
     .failures = {"ERROR: ResumeThread failed (err=5)", kNotRemoved + "5)"}, .install = false, .setup = false, .entryGone = false, .left = kWholeTree, .entryStep = false},
    {.what = "wait for msiexec fails", .api = Api::WaitForSingleObject, .status = ERROR_INVALID_HANDLE, .skip = 1},
    {.what = "msiexec's exit code unreadable", .api = Api::GetExitCodeProcess,
     .failures = {"ERROR: GetExitCodeProcess failed (err=5)", kNotRemoved + "5)"}, .install = false, .setup = false,
     .entryGone = false, .left = kWholeTree, .entryStep = false},
    // A job the platform refuses: the program runs all the same, and the log says so.
    {.what = "no job for msiexec", .api = Api::CreateJobObjectW, .failures = {"ERROR: CreateJobObject" + kNoJob}},
    {.what = "job's limits refused", .api = Api::SetInformationJobObject,
     .failures = {"ERROR: SetInformationJobObject" + kNoJob}},
    {.what = "msiexec not put in the job", .api = Api::AssignProcessToJobObject,
     .failures = {"ERROR: AssignProcessToJobObject" + kNoJob}},
    {.what = "msiexec's thread handle not closed", .api = Api::CloseHandle, .skip = 2},
    {.what = "uninstall entry not deleted", .api = Api::RegDeleteKeyA,
     .failures = {"ERROR: the uninstall entry is still there, the next run goes on with it"}, .entryGone = false},
    {.what = "folder not opened", .api = Api::CreateFileW, .match = "}\\",
     .failures = {"ERROR: FindFirstData failed (err=5)", kFolderThere}, .left = kWholeTree},
    {.what = "folder not listed", .api = Api::GetFileInformationByHandleEx, .match = "}",
     .failures = {"ERROR: FindFirstData failed (err=5)", kFolderThere}, .left = kWholeTree},
    // A subfolder that cannot be opened to go with its handle is listed
    // plainly and removed by its name.
    {.what = "subfolder not opened to go with its handle", .api = Api::CreateFileW, .match = "\\sub\\"},
    {.what = "subfolder not opened at all", .api = Api::CreateFileW, .times = 2, .match = "\\sub\\",
     .failures = {"ERROR: FindFirstData failed (err=5)", kFolderThere},
     .left = {"\\", "\\sub\\", "\\sub\\data1.cab", "\\sub\\layout.bin"}},
    {.what = "subfolder not listed", .api = Api::GetFileInformationByHandleEx, .match = "\\sub",
     .failures = {"ERROR: FindFirstData failed (err=5)", kFolderThere},
     .left = {"\\", "\\sub\\", "\\sub\\data1.cab", "\\sub\\layout.bin"}},
    {.what = "folder listing breaks off at once", .api = Api::GetFileInformationByHandleEx,
     .status = ERROR_NO_MORE_FILES, .failures = {kFolderThere}, .left = kWholeTree},
    {.what = "subfolder listing breaks off", .api = Api::GetFileInformationByHandleEx, .status = ERROR_NO_MORE_FILES,
     .match = "\\sub", .failures = {kFolderThere}, .left = {"\\", "\\sub\\", "\\sub\\data1.cab", "\\sub\\layout.bin"}},
    {.what = "first file not deleted", .api = Api::DeleteFileW, .failures = {kFolderThere}, .left = {"\\", "\\setup.ini"}},
    {.what = "a later file not deleted", .api = Api::DeleteFileW, .skip = 1,
     .failures = {kFolderThere}, .left = {"\\", "\\sub\\", "\\sub\\data1.cab"}},
    {.what = "folder not removed", .api = Api::RemoveDirectoryW, .failures = {kFolderThere}, .left = {"\\"}},
    // Installation.
    // The setup starts as planned before the removal: the installation
    // reads neither the snapshot nor the folder again (an installation-only
    // run does, see InstallTest).
    {.what = "setup not started", .api = Api::CreateProcessW, .match = "setup.exe",
     .failures = {"ERROR: CreateProcess failed (err=5)"}, .setup = false},
    {.what = "setup not resumed", .api = Api::ResumeThread, .skip = 1, .failures = {"ERROR: ResumeThread failed (err=5)"}},
    {.what = "wait for the setup fails", .api = Api::WaitForSingleObject, .status = ERROR_INVALID_HANDLE, .skip = 2},
    {.what = "setup's exit code unreadable", .api = Api::GetExitCodeProcess, .skip = 1,
     .failures = {"ERROR: GetExitCodeProcess failed (err=5)"}},
    {.what = "log file not closed", .api = Api::CloseHandle, .skip = 8},
    // Without the log's identity the next run replaces this log instead of keeping it.
    {.what = "log's identity not read", .api = Api::GetFileInformationByHandle},
    {.what = "log's folder not named", .api = Api::GetFinalPathNameByHandleW},
    {.what = "log's identity not recorded", .api = Api::RegOpenKeyExA, .match = "pkgmend"},
    // The record of how the run ended costs one line when it cannot be written, and nothing else.
    // The record that the run started costs nothing when it cannot be
    // written: the one at the end tries again.
    {.what = "start not recorded, key", .api = Api::RegCreateKeyExA},
    {.what = "start not recorded", .api = Api::RegSetValueExA, .match = "LastRun"},
    {.what = "outcome not recorded", .api = Api::RegSetValueExA, .skip = 1, .match = "LastRun",
     .failures = {"ERROR: the outcome of this run cannot be recorded (err=5)"}},
};

TEST_F(FaultMatrixTest, EveryFailingCallIsLoggedAndTheRunGoesOn) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        Fresh();
        OldPackage();
        const std::string before = Outside();
        if (row.api != Api::Count) {
            host::FaultOptions options;
            options.times = row.times;
            options.skip = row.skip;
            options.match = row.match;
            host::FailCall(row.api, row.status, options);
        }

        EXPECT_EQ(0, RunWinMain());

        if (row.api != Api::Count) EXPECT_GT(Calls(row.api, row.match), row.skip) << "the fault never hit";
        EXPECT_EQ(before, Outside()) << "something the run may not touch changed";
        EXPECT_EQ(0, host::OpenHandles());
        EXPECT_EQ(0, host::HandleMisuses());

        std::string file;
        ASSERT_TRUE(host::ReadFile(row.logPath, &file)) << "no log at " << row.logPath;
        const std::string& out = host::Stdout();
        switch (row.copy) {
            case kSame:
            case kBothLackFirstLine:
                EXPECT_EQ(file, out);
                break;
            case kFileLacksFirstLine:
                EXPECT_EQ(kFirstLine + file, out);
                break;
            case kStdoutLacksFirstLine:
                EXPECT_EQ(kFirstLine + out, file);
                break;
            case kStdoutNamesOwnLog:
                EXPECT_EQ("pkgmend: the log's name is held by another program; this run's log is " + kOwnLog + "\r\n" +
                              file,
                          out);
                break;
        }
        Lines lines = LinesOf(row.copy == kFileLacksFirstLine ? out : file);
        if (row.copy == kBothLackFirstLine) {
            lines.insert(lines.begin(), "-->{CheckDriverVersion}");
        } else {
            EXPECT_EQ("-->{CheckDriverVersion}", lines.front());
        }
        ExpectTraceNested(lines);

        Lines failures;
        for (const std::string& line : lines) {
            if (IsFailure(line)) failures.push_back(line);
        }
        EXPECT_EQ(row.failures, failures);
        if (row.line != nullptr) EXPECT_EQ(1, std::count(lines.begin(), lines.end(), row.line)) << row.line;
        EXPECT_EQ(row.snapshot ? 1 : 0, std::count(lines.begin(), lines.end(), "-->{GetCurrentConfig}"));
        EXPECT_EQ(row.removal ? 1 : 0, std::count(lines.begin(), lines.end(), "-->{UninstallOldDriver}"));
        EXPECT_EQ(row.removal && row.entryStep ? 1 : 0,
                  std::count(lines.begin(), lines.end(), "-->{DeleteOldRegistryKey}"));
        EXPECT_EQ(row.removal && row.entryStep && row.folderStep ? 1 : 0,
                  std::count(lines.begin(), lines.end(), "-->{DeleteOldDirectory}"));
        EXPECT_EQ(row.install ? 1 : 0, std::count(lines.begin(), lines.end(), "-->{InstallNewDriver}"));

        EXPECT_EQ(row.msiexec, Started(kMsiexec));
        EXPECT_EQ(row.setup, Started(kSetup));
        if (row.setup) EXPECT_EQ(SetupCommandLine(row.switches), host::StartedPrograms().back().commandLine);
        EXPECT_EQ(row.entryGone, !host::KeyExists(kInstallShieldEntry));
        EXPECT_EQ(row.left, FolderLeft());

        host::RegValue value;
        DWORD stored = kNoKey;
        if (host::KeyExists(kProgramKey)) {
            stored = kNoValue;
            if (host::GetValue(kProgramKey, "CurrentConfig", &value) && value.data.size() == 4) {
                memcpy(&stored, value.data.data(), 4);
            }
        }
        EXPECT_EQ(row.stored, stored);
    }
}

// The table above must name every call that a full run makes.
TEST_F(FaultMatrixTest, TableCoversEveryCallOfAFullRun) {
    OldPackage();
    RunWinMain();
    std::set<std::string> inTable;
    for (const Row& row : kRows) {
        if (row.api != Api::Count) inTable.insert(host::ApiName(row.api));
    }
    std::set<std::string> made;
    for (const std::string& call : host::CallLog()) made.insert(call.substr(0, call.find(' ')));
    for (const std::string& name : made) EXPECT_EQ(1u, inTable.count(name)) << name << " has no row";
}

}  // namespace
