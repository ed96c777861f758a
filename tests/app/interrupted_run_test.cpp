// A run ended at any point, then run again (the same full command, or a
// removal-only run and an installation-only run): the machine ends as one
// uninterrupted run leaves it, with the original choices.
#include <algorithm>
#include <functional>
#include <string>

#include "app/run.h"
#include "fixture.h"
#include "old_package.h"

namespace {

// Utility missing, U1/U2 disabled through the controller driver: 0x05.
const old_package::Choices kChoices05 = {false, true, 1, 1, 1, 1};
const DWORD kMask = 0x05;

class InterruptedRunTest : public MachineTest {
protected:
    static void Machine(const old_package::Choices& choices = kChoices05) { old_package::Machine(choices); }
    static void Run(const std::string& options) {
        NewProcess();
        host::SetCommandLine("\"C:\\Tools\\pkgmend.exe\" -enable_logging " + options);
        EXPECT_EQ(0, WinMain(reinterpret_cast<HINSTANCE>(0x400000), nullptr, const_cast<LPSTR>(""), 1));
        EXPECT_EQ(0, host::OpenHandles());
    }
    // The machine after one uninterrupted full run.
    static std::string Repaired(const old_package::Choices& choices = kChoices05) {
        Machine(choices);
        Run("");
        return old_package::MachinePicture();
    }
};

// Each point a run can be ended at, as the machine then stands: the steps a
// run takes, done up to that point.
struct Stop {
    const char* what;
    std::function<void()> doneSoFar;
};

void SnapshotStored() { host::SetDword(kProgramKey, kCurrentConfigValue, kMask); }
void RemovedByWindowsInstaller() {
    SnapshotStored();
    old_package::RemoveAsWindowsInstallerDoes();
}
void EntryDeleted() {
    RemovedByWindowsInstaller();
    host::ImportReg(std::string("[-HKEY_LOCAL_MACHINE\\") + kInstallShieldEntry + "]\n");
}

const Stop kStops[] = {
    {"after the snapshot is stored", SnapshotStored},
    {"after msiexec returns", RemovedByWindowsInstaller},
    {"after the uninstall entry is deleted", EntryDeleted},
    {"partway through the folder",
     [] {
         EntryDeleted();
         DeleteFileW(W(old_package::kInformation + "\\setup.ini").c_str());
     }},
    {"while the setup runs",
     [] {
         EntryDeleted();
         for (const char* entry : {"\\Disk1\\data1.cab", "\\setup.ini"})
             DeleteFileW(W(old_package::kInformation + entry).c_str());
         RemoveDirectoryW(W(old_package::kInformation + "\\Disk1").c_str());
         RemoveDirectoryW(W(old_package::kInformation).c_str());
     }},
};

TEST_F(InterruptedRunTest, EveryStopEndsAsOneUninterruptedRun) {
    const std::string repaired = Repaired();
    for (const Stop& stop : kStops) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(stop.what) + (split ? ", then removal and installation apart" : ", then a full run"));
            Machine();
            stop.doneSoFar();
            if (split) {
                Run("-uninstall_only");
                Run("-install_only");
            } else {
                Run("");
            }
            EXPECT_EQ(repaired, old_package::MachinePicture());
            ASSERT_FALSE(host::StartedPrograms().empty());
            EXPECT_EQ("\"" + old_package::kSetup + "\" /v\"NO_UTILITY=1\" /v\"U1U2_DISABLE=1\"",
                      host::StartedPrograms().back().commandLine);
        }
    }
}

// The package is whole again (installed anew after an earlier repair, with
// other choices): its own choices replace the stored ones.
TEST_F(InterruptedRunTest, APackageInstalledAgainAfterARepairIsSnapshottedAnew) {
    const old_package::Choices defaults;
    const std::string repaired = Repaired(defaults);
    Machine(defaults);
    host::SetDword(kProgramKey, kCurrentConfigValue, kMask);  // from the earlier repair
    Run("");
    EXPECT_EQ(repaired, old_package::MachinePicture());
    EXPECT_EQ("\"" + old_package::kSetup + "\"", host::StartedPrograms().back().commandLine);
}

// A full run that cannot start the new setup removes nothing: the machine
// keeps the old package. Removal only still removes, as it says.
TEST_F(InterruptedRunTest, WithoutItsSetupAFullRunRemovesNothing) {
    Machine();
    DeleteFileW(W(old_package::kSetup).c_str());
    const std::string before = old_package::MachinePicture();
    Run("");
    EXPECT_EQ(before, old_package::MachinePicture());
    EXPECT_TRUE(host::StartedPrograms().empty());
    const Lines lines = LogLines(false);
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                            "ERROR: no setup program to start beside this program, nothing removed (err=2)"));

    Run("-uninstall_only");
    EXPECT_FALSE(host::KeyExists(kInstallShieldEntry));
    EXPECT_FALSE(host::Exists(old_package::kInformation));
    EXPECT_EQ(1u, host::StartedPrograms().size()) << "msiexec alone";
}

// Leftovers are removed only after a run of ours began a removal (a
// snapshot is stored); an information folder on a machine this tool never
// touched stays, and a repaired machine costs no error line.
TEST_F(InterruptedRunTest, LeftoversGoOnlyAfterARemovalOfOurs) {
    Machine();
    EntryDeleted();
    host::ImportReg(std::string("[-HKEY_LOCAL_MACHINE\\") + kProgramKey + "]\n");
    Run("-uninstall_only");
    EXPECT_TRUE(host::Exists(old_package::kInformation + "\\setup.ini")) << "no snapshot: not ours to clean";

    Repaired();
    Run("-uninstall_only");
    for (const std::string& line : LogLines(false)) EXPECT_EQ(std::string::npos, line.find("ERROR: FindFirstData"));
}

}  // namespace
