// A run ended at any point, then run again (the same full command, or a
// removal-only run and an installation-only run): the machine ends as one
// uninterrupted run leaves it, with the original choices.
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>

#include "app/run.h"
#include "fixture.h"
#include "generated/version.h"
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
void AtStep(DWORD step) { host::SetDword(kProgramKey, kRemovalStepValue, step); }
void RemovedByWindowsInstaller() {
    SnapshotStored();
    AtStep(REMOVAL_MSIEXEC);
    old_package::RemoveAsWindowsInstallerDoes();
}
void EntryDeleted() {
    RemovedByWindowsInstaller();
    AtStep(REMOVAL_ENTRY);
    host::ImportReg(std::string("[-HKEY_LOCAL_MACHINE\\") + kInstallShieldEntry + "]\n");
}

const Stop kStops[] = {
    {"after the snapshot is stored", SnapshotStored},
    {"after msiexec returns", RemovedByWindowsInstaller},
    {"after the uninstall entry is deleted", EntryDeleted},
    {"partway through the folder",
     [] {
         EntryDeleted();
         AtStep(REMOVAL_FOLDER);
         DeleteFileW(W(old_package::kInformation + "\\setup.ini").c_str());
     }},
    {"while the setup runs",
     [] {
         EntryDeleted();
         for (const char* entry : {"\\Disk1\\data1.cab", "\\setup.ini"})
             DeleteFileW(W(old_package::kInformation + entry).c_str());
         RemoveDirectoryW(W(old_package::kInformation + "\\Disk1").c_str());
         RemoveDirectoryW(W(old_package::kInformation).c_str());
         AtStep(REMOVAL_DONE);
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
    SnapshotStored();  // the run records the choices, and changes nothing else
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

// What the journal beside CurrentConfig makes the next run do, both ways:
// the snapshot kept or taken anew, the information folder deleted or left.
// No row guesses from the uninstall entries alone what an earlier run did.
TEST_F(InterruptedRunTest, TheJournalDecidesWhatTheNextRunKeepsAndDeletes) {
    const int kNone = -1;
    struct Case {
        const char* what;
        int step;               // RemovalStep stored, kNone for none
        int stored;             // CurrentConfig stored, kNone for none
        const char* installShield;  // "DisplayVersion" of each entry, nullptr for no entry
        const char* installer;
        bool removedByWindowsInstaller;  // programs and parameters gone
        int config;             // CurrentConfig afterwards, kNone for none
        bool kept;              // the stored one stood
        bool folderStays;
        int stepAfter;
    };
    const Case cases[] = {
        {"removal began, Windows Installer done", REMOVAL_MSIEXEC, 0x05, "2.1.0.0", nullptr, true, 0x05, true, false,
         REMOVAL_DONE},
        {"removal began, package still whole", REMOVAL_MSIEXEC, 0x05, "2.1.0.0", "2.1.0.0", false, 0x05, true, false,
         REMOVAL_DONE},
        {"InstallShield entry only, stale snapshot, no journal", kNone, 0x1F, "2.1.0.0", nullptr, false, 0x05, false,
         false, REMOVAL_DONE},
        {"installed again after a repair", REMOVAL_DONE, 0x1F, "2.1.0.0", "2.1.0.0", false, 0x05, false, false,
         REMOVAL_DONE},
        {"ended in the folder step", REMOVAL_FOLDER, 0x05, nullptr, nullptr, true, 0x05, false, false, REMOVAL_DONE},
        {"ended after the entry step", REMOVAL_ENTRY, 0x05, nullptr, nullptr, true, 0x05, false, false, REMOVAL_DONE},
        {"repaired, a folder not ours", REMOVAL_DONE, 0x05, nullptr, nullptr, true, 0x05, false, true, REMOVAL_DONE},
        {"ended in the folder step, installed again since with its own choices", REMOVAL_FOLDER, 0x1F, "2.1.0.0",
         "2.1.0.0", false, 0x05, false, false, REMOVAL_DONE},
        {"ended in the folder step, package at 2.10 since", REMOVAL_FOLDER, 0x05, "2.10.0.0", "2.10.0.0", false, 0x05,
         false, true, REMOVAL_FOLDER},
        {"earlier version's repair, package at 3.0", kNone, 0x05, "3.0.0.0", "3.0.0.0", false, 0x05, false, true, kNone},
        {"earlier version's repair, InstallShield entry at 3.0", kNone, 0x05, "3.0.0.0", nullptr, true, 0x05, false,
         true, kNone},
        {"earlier version's interrupted removal, no entry left", kNone, 0x05, nullptr, nullptr, true, 0x05, false,
         false, kNone},
        {"never touched by this tool, no entry", kNone, kNone, nullptr, nullptr, true, kNone, false, true, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine();
        if (c.removedByWindowsInstaller) old_package::RemoveAsWindowsInstallerDoes();
        for (const auto& entry : {std::make_pair(kInstallShieldEntry, c.installShield),
                                  std::make_pair(kInstallerEntry, c.installer)}) {
            host::ImportReg(std::string("[-HKEY_LOCAL_MACHINE\\") + entry.first + "]\n");
            if (entry.second) host::SetString(entry.first, "DisplayVersion", entry.second);
        }
        if (c.step != kNone) AtStep(static_cast<DWORD>(c.step));
        if (c.stored != kNone) host::SetDword(kProgramKey, kCurrentConfigValue, static_cast<DWORD>(c.stored));

        Run("-uninstall_only");

        host::RegValue value;
        if (c.config == kNone) {
            EXPECT_FALSE(host::GetValue(kProgramKey, kCurrentConfigValue, &value));
        } else {
            ASSERT_TRUE(host::GetValue(kProgramKey, kCurrentConfigValue, &value));
            EXPECT_EQ(static_cast<char>(c.config), value.data[0]);
        }
        const Lines lines = LogLines(false);
        bool keptLine = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("kept: an earlier run began the removal") != std::string::npos;
        });
        EXPECT_EQ(c.kept, keptLine);
        EXPECT_EQ(c.folderStays, host::Exists(old_package::kInformation + "\\setup.ini"));
        if (c.stepAfter == kNone) {
            EXPECT_FALSE(host::GetValue(kProgramKey, kRemovalStepValue, &value));
        } else {
            ASSERT_TRUE(host::GetValue(kProgramKey, kRemovalStepValue, &value));
            EXPECT_EQ(static_cast<char>(c.stepAfter), value.data[0]);
        }
    }
}

// How each run ended is recorded beside CurrentConfig, from real situations;
// -msi_exit_code turns it into the code deployment systems read.
TEST_F(InterruptedRunTest, EveryRunRecordsHowItEnded) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        const char* options;
        const char* mode;
        const char* word;
        DWORD status;
        int exitCode;
    };
    auto setupExits = [](DWORD code) {
        host::AddProgram(old_package::kSetup, [code](const std::string&) { return code; });
    };
    const Case cases[] = {
        {"repaired", [] {}, "", "full", "repaired", 0, 0},
        {"removed only", [] {}, "-uninstall_only", "uninstall_only", "removed", 0, 0},
        {"no setup", [] { DeleteFileW(W(old_package::kSetup).c_str()); }, "", "full", "no-setup", 2, 1603},
        {"setup failed", [&] { setupExits(1603); }, "", "full", "setup-failed", 1603, 1603},
        {"setup wants a restart", [&] { setupExits(3010); }, "", "full", "restart-needed", 3010, 3010},
        {"removal failed",
         [] { host::AddProgram(old_package::kMsiexec, [](const std::string&) -> DWORD { return 1603; }); }, "", "full",
         "removal-failed", 1603, 1603},
        {"Windows Installer busy", [] { host::AddMutex("Global\\_MSIExecute", host::Maker::System, true); }, "",
         "full", "busy", 1618, 1618},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine();
        c.setup();
        host::SetDword(kProgramKey, kInstallerWaitValue, 0);
        const std::string before = old_package::MachinePicture();
        NewProcess();
        host::SetCommandLine(std::string("\"C:\\Tools\\pkgmend.exe\" -msi_exit_code ") + c.options);
        EXPECT_EQ(c.exitCode, WinMain(reinterpret_cast<HINSTANCE>(0x400000), nullptr, const_cast<LPSTR>(""), 1));
        for (const auto& value : {std::make_pair(kLastRunValue, "2026-12-18T21:04:05Z"),
                                  std::make_pair(kLastVersionValue, PKGMEND_VERSION_TEXT),
                                  std::make_pair(kLastModeValue, c.mode), std::make_pair(kLastOutcomeValue, c.word)}) {
            host::RegValue text;
            ASSERT_TRUE(host::GetValue(kProgramKey, value.first, &text)) << value.first;
            EXPECT_EQ(static_cast<DWORD>(REG_SZ), text.type);
            EXPECT_EQ(std::string(value.second) + '\0', text.data) << value.first;
        }
        host::RegValue status;
        ASSERT_TRUE(host::GetValue(kProgramKey, kLastStatusValue, &status));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c.status), 4), status.data);
        if (std::string(c.word) == "busy") EXPECT_EQ(before, old_package::MachinePicture()) << "a busy run changes nothing";
    }
}

int Count(const Lines& lines, const std::string& line) { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }

std::string Outcome() {
    host::RegValue mode, word, status;
    EXPECT_TRUE(host::GetValue(kProgramKey, kLastModeValue, &mode));
    EXPECT_TRUE(host::GetValue(kProgramKey, kLastOutcomeValue, &word));
    EXPECT_TRUE(host::GetValue(kProgramKey, kLastStatusValue, &status));
    DWORD number = 0;
    memcpy(&number, status.data.data(), status.data.size() < 4 ? status.data.size() : 4);
    return mode.data.c_str() + std::string(" ") + word.data.c_str() + " " + std::to_string(number);
}

void MsiexecExits(DWORD code) {
    host::AddProgram(old_package::kMsiexec, [code](const std::string&) { return code; });
}

// The split pair after a removal that removed nothing: -install_only finds
// the old package still registered and starts nothing, with or without a
// journal to say why.
TEST_F(InterruptedRunTest, InstallationOnlyStartsNothingBesideTheOldPackage) {
    struct Case {
        const char* what;
        std::function<void()> removalMeets;
        const char* removal;  // the removal-only run's record
    };
    const Case cases[] = {
        {"msiexec fails", [] { MsiexecExits(1603); }, "uninstall_only removal-failed 1603"},
        {"Windows Installer busy in msiexec", [] { MsiexecExits(1618); }, "uninstall_only busy 1618"},
        {"Windows Installer busy before msiexec, no journal",
         [] { host::AddMutex("Global\\_MSIExecute", host::Maker::System, true); }, "uninstall_only busy 1618"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine();
        host::SetDword(kProgramKey, kInstallerWaitValue, 0);
        c.removalMeets();
        Run("-uninstall_only");
        EXPECT_EQ(c.removal, Outcome());
        host::ClearFaults();
        host::ReleaseMutexAfter("Global\\_MSIExecute", 0);  // the other installation has ended
        const std::string before = old_package::MachinePicture();
        Run("-install_only");
        EXPECT_EQ("install_only old-package-installed 1638", Outcome());
        EXPECT_EQ(before, old_package::MachinePicture());
        for (const host::Started& started : host::StartedPrograms())
            EXPECT_EQ(std::string::npos, started.commandLine.find("setup.exe")) << "no setup beside the old package";
        const Lines lines = LogLines(false);
        EXPECT_EQ("ERROR: the old package is still installed, its removal must run first, nothing installed", lines.back());
    }
}

// A removal that took the package from Windows Installer but could not
// delete its InstallShield entry (a refusal, or a subkey): the entry still
// reads 2.1, and the installation-only run after it starts the setup with
// the recorded choices. Where that entry is all it finds of the old package
// at the removal's first step, or Windows Installer was given the old
// package again, it still starts nothing.
TEST_F(InterruptedRunTest, InstallationOnlyStartsBesideTheEntryAnEndedRemovalLeft) {
    const std::string setup = "\"" + old_package::kSetup + "\" /v\"NO_UTILITY=1\" /v\"U1U2_DISABLE=1\"";
    struct Case {
        const char* what;
        std::function<void()> between;  // after the removal-only run
        const char* install;            // the installation-only run's record
    };
    const Case cases[] = {
        {"nothing else", [] {}, "install_only installed 0"},
        {"a restart owed",
         [] {
             AtStep(REMOVAL_FOLDER_RESTART);
             host::ImportReg(std::string("[HKEY_LOCAL_MACHINE\\") + kSessionManager +
                             "]\n\"PendingFileRenameOperations\"=hex(7):43,00,00,00,00,00\n");
         },
         "install_only restart-needed 3010"},
        {"the package given to Windows Installer again",
         [] { host::SetString(kInstallerEntry, "DisplayVersion", "2.1.0.0"); }, "install_only old-package-installed 1638"},
        {"the journal back at the first step", [] { AtStep(REMOVAL_MSIEXEC); },
         "install_only old-package-installed 1638"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine();
        host::FailCall(host::Api::RegDeleteKeyA, ERROR_ACCESS_DENIED, {.match = "InstallShield_"});
        Run("-uninstall_only");
        EXPECT_EQ("uninstall_only removed 0", Outcome());
        EXPECT_TRUE(host::KeyExists(kInstallShieldEntry));
        host::ClearFaults();
        c.between();
        const size_t before = host::StartedPrograms().size();
        Run("-install_only");
        EXPECT_EQ(c.install, Outcome());
        const bool installed = std::string(c.install) == "install_only installed 0";
        EXPECT_EQ(before + (installed ? 1 : 0), host::StartedPrograms().size());
        if (installed && host::StartedPrograms().size() > before)
            EXPECT_EQ(setup, host::StartedPrograms().back().commandLine);
        const bool left = std::string(c.install) != "install_only old-package-installed 1638";
        EXPECT_EQ(left ? 1 : 0, Count(LogLines(false), "An earlier run removed the old package; its uninstall entry is left"));
    }
}

// While msiexec removes the package, another program tries to delete,
// empty or rename the checked setup, or rename its folder, or to put a
// second matching setup first: the setup that was checked starts.
TEST_F(InterruptedRunTest, TheSetupCheckedIsTheSetupThatStarts) {
    const std::string folder = "C:\\Tools";
    struct Case {
        const char* what;
        std::function<bool()> meddle;  // true when the change went through
    };
    const Case cases[] = {
        {"deleted", [] { return DeleteFileW(W(old_package::kSetup).c_str()) != FALSE; }},
        {"emptied",
         [] {
             HANDLE file = CreateFileW(W(old_package::kSetup).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
             if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
             return file != INVALID_HANDLE_VALUE;
         }},
        {"renamed", [] { return MoveFileExW(W(old_package::kSetup).c_str(), u"C:\\Tools\\elsewhere.exe", 0) != FALSE; }},
        {"its folder renamed", [&] { return MoveFileExW(W(folder).c_str(), u"C:\\Tools2", 0) != FALSE; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine();
        bool changed = true;
        host::AddProgram(old_package::kMsiexec, [&](const std::string&) -> DWORD {
            old_package::RemoveAsWindowsInstallerDoes();
            changed = c.meddle();
            return 0;
        });
        Run("");
        EXPECT_FALSE(changed);
        EXPECT_EQ("full repaired 0", Outcome());
        ASSERT_EQ(2u, host::StartedPrograms().size());
        EXPECT_EQ("\"" + old_package::kSetup + "\" /v\"NO_UTILITY=1\" /v\"U1U2_DISABLE=1\"",
                  host::StartedPrograms()[1].commandLine);
    }

    // A second setup of the pattern, listed first, put there meanwhile.
    Machine();
    host::AddProgram(old_package::kMsiexec, [](const std::string&) -> DWORD {
        old_package::RemoveAsWindowsInstallerDoes();
        host::AddProgram("C:\\Tools\\TALVERY-USB3-Host-Driver-2100-setup.exe", [](const std::string&) { return 0u; });
        return 0;
    });
    Run("");
    ASSERT_EQ(2u, host::StartedPrograms().size());
    EXPECT_EQ(0u, host::StartedPrograms()[1].commandLine.find("\"" + old_package::kSetup + "\""));

    // Held by another program that may write it: nothing removed.
    Machine();
    host::HoldOpen(old_package::kSetup, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    SnapshotStored();  // the run records the choices, and changes nothing else
    const std::string before = old_package::MachinePicture();
    Run("");
    EXPECT_EQ("full no-setup 32", Outcome());
    EXPECT_TRUE(host::StartedPrograms().empty());
    EXPECT_EQ(1, Count(LogLines(false),
                            "ERROR: the setup cannot be held until it starts, nothing removed (err=32)"));
    EXPECT_EQ(before, old_package::MachinePicture());
}

const char* const kPendingRenamesValue = "PendingFileRenameOperations";

// A removal that leaves work for the restart: the setup, which would write
// files of the same names, starts only in a run after the restart. So it
// does where that work is no delete in Windows' lists (a driver's service
// marked for deletion, a device to restart): the mark the removal left
// goes with the restart.
TEST_F(InterruptedRunTest, NoSetupBeforeTheRestartThatFinishesTheRemoval) {
    for (DWORD code : {3010u, 1641u}) {
        for (bool split : {false, true}) {
          for (bool listed : {true, false}) {
            SCOPED_TRACE(std::to_string(code) + (split ? ", removal and installation apart" : ", full runs") +
                         (listed ? "" : ", no delete listed"));
            Machine();
            host::AddProgram(old_package::kMsiexec, [code, listed](const std::string&) {
                old_package::RemoveAsWindowsInstallerDoes();
                // A file in use, deleted at the restart (two UTF-16 strings and the list's end).
                const char kList[] = "\\\0?\0?\0\\\0C\0:\0\\\0d\0\0\0\0\0\0\0";
                if (listed)
                    host::SetValue(kSessionManager, kPendingRenamesValue, REG_MULTI_SZ, std::string(kList, sizeof kList - 1));
                return code;
            });
            Run(split ? "-uninstall_only" : "");
            EXPECT_EQ(std::string(split ? "uninstall_only" : "full") + " restart-needed " + std::to_string(code),
                      Outcome());
            host::RegValue step;
            ASSERT_TRUE(host::GetValue(kProgramKey, kRemovalStepValue, &step));
            EXPECT_EQ(static_cast<char>(REMOVAL_RESTART), step.data[0]);
            const char* install = split ? "-install_only" : "";
            Run(install);
            EXPECT_EQ(std::string(split ? "install_only" : "full") + " restart-needed 3010", Outcome());
            EXPECT_EQ(1u, host::StartedPrograms().size()) << "msiexec alone, no setup";
            EXPECT_EQ(1, Count(LogLines(false),
                                    "The removal's deletes wait for a restart: the setup starts in the run after it"));

            // Windows does the deletes at the restart and clears the list; the mark goes.
            EXPECT_TRUE(host::KeyExists(kRestartMarkKey));
            host::Restart();
            Run(install);
            EXPECT_EQ(std::string(split ? "install_only" : "full") + " installed 0", Outcome());
            ASSERT_EQ(2u, host::StartedPrograms().size());
            EXPECT_EQ("\"" + old_package::kSetup + "\" /v\"NO_UTILITY=1\" /v\"U1U2_DISABLE=1\"",
                      host::StartedPrograms()[1].commandLine);
            ASSERT_TRUE(host::GetValue(kProgramKey, kRemovalStepValue, &step));
            EXPECT_EQ(static_cast<char>(REMOVAL_DONE), step.data[0]);
          }
        }
    }

    // A mark that cannot be made is said so; the lists still hold the setup back.
    Machine();
    host::AddProgram(old_package::kMsiexec, [](const std::string&) {
        old_package::RemoveAsWindowsInstallerDoes();
        host::ImportReg(std::string("[HKEY_LOCAL_MACHINE\\") + kSessionManager +
                        "]\n\"PendingFileRenameOperations\"=hex(7):43,00,00,00,00,00\n");
        return 3010;
    });
    host::FailCall(host::Api::RegCreateKeyExA, ERROR_ACCESS_DENIED, {.match = "RestartPending"});
    Run("");
    EXPECT_EQ(1, Count(LogLines(false),
                       "ERROR: the restart cannot be marked, only the lists of pending deletes tell it (err=5)"));
    EXPECT_FALSE(host::KeyExists(kRestartMarkKey));
    Run("");
    EXPECT_EQ("full restart-needed 3010", Outcome());
    host::Restart();
    Run("");
    EXPECT_EQ("full installed 0", Outcome());
}

// A run ended while msiexec ran cannot have recorded what msiexec said: a
// removal that went on without it, its deletes left to the restart (3010),
// is told by the list those deletes wait in, and the setup waits for the
// restart as after a 3010 heard. A run ended later recorded it: at the
// entry's and the folder's steps of a 3010 the setup waits, at those of a 0
// it starts, whoever else left a delete for the restart.
TEST_F(InterruptedRunTest, TheJournalTellsWhetherTheSetupWaitsForTheRestart) {
    // Repaired on a machine whose list is there and empty.
    Machine();
    host::CreateKey(kSessionManager);
    Run("");
    const std::string repaired = old_package::MachinePicture();
    const char kList[] = "\\\0?\0?\0\\\0C\0:\0\\\0d\0\0\0\0\0\0\0";
    for (const Stop& stop : kStops) {
        for (bool after3010 : {false, true}) {
            for (bool split : {false, true}) {
                SCOPED_TRACE(std::string(stop.what) + (after3010 ? " of a removal that said 3010" : "") +
                             (split ? ", then removal and installation apart" : ", then a full run"));
                Machine();
                stop.doneSoFar();
                host::RegValue step;
                DWORD at = host::GetValue(kProgramKey, kRemovalStepValue, &step) ? step.data[0] : REMOVAL_DONE;
                if (after3010 && at != REMOVAL_ENTRY && at != REMOVAL_FOLDER) continue;
                if (after3010) AtStep(at | REMOVAL_RESTART);
                // Waiting where msiexec's answer is not known or was 3010; not
                // at all where msiexec had not begun or the setup had started.
                bool waits = at == REMOVAL_MSIEXEC || after3010;
                host::SetValue(kSessionManager, kPendingRenamesValue, REG_MULTI_SZ, std::string(kList, sizeof kList - 1));
                if (split) Run("-uninstall_only");
                const char* install = split ? "-install_only" : "";
                Run(install);
                if (!waits) {
                    host::Restart();
                    EXPECT_EQ(repaired, old_package::MachinePicture());
                    ASSERT_FALSE(host::StartedPrograms().empty());
                    EXPECT_EQ(0u, host::StartedPrograms().back().commandLine.find("\"" + old_package::kSetup + "\""));
                    continue;
                }
                const std::string mode = split ? "install_only " : "full ";
                EXPECT_EQ(mode + "restart-needed 3010", Outcome());
                for (const host::Started& started : host::StartedPrograms())
                    EXPECT_EQ(std::string::npos, started.commandLine.find(old_package::kSetup));
                ASSERT_TRUE(host::GetValue(kProgramKey, kRemovalStepValue, &step));
                EXPECT_EQ(static_cast<char>(REMOVAL_RESTART), step.data[0]);

                host::Restart();
                Run(install);
                EXPECT_EQ(repaired, old_package::MachinePicture());
                ASSERT_FALSE(host::StartedPrograms().empty());
                EXPECT_EQ("\"" + old_package::kSetup + "\" /v\"NO_UTILITY=1\" /v\"U1U2_DISABLE=1\"",
                          host::StartedPrograms().back().commandLine);
            }
        }
    }

    // The run's own msiexec said 0 and a read-only file keeps the folder:
    // the setup starts beside another program's delete for the restart.
    Machine();
    host::AddFile(old_package::kInformation + "\\readonly.dat", "x", FILE_ATTRIBUTE_READONLY);
    host::SetValue(kSessionManager, kPendingRenamesValue, REG_MULTI_SZ, std::string(kList, sizeof kList - 1));
    Run("");
    EXPECT_EQ("full repaired 0", Outcome());
    host::RegValue step;
    ASSERT_TRUE(host::GetValue(kProgramKey, kRemovalStepValue, &step));
    EXPECT_EQ(static_cast<char>(REMOVAL_FOLDER), step.data[0]);
}

// Whether the restart's work is still to do, as the list reads.
TEST_F(InterruptedRunTest, TheRestartIsDoneWhenNoDeletesAreLeft) {
    struct Case {
        const char* what;
        std::function<void()> list;
        bool waits;
    };
    const std::string key = std::string("[HKEY_LOCAL_MACHINE\\") + kSessionManager + "]\n";
    const Case cases[] = {
        {"no list", [] {}, false},
        {"an empty list", [&] { host::ImportReg(key + "\"PendingFileRenameOperations\"=hex(7):00,00,00,00\n"); }, false},
        {"one delete", [&] { host::ImportReg(key + "\"PendingFileRenameOperations\"=hex(7):43,00,00,00,00,00\n"); }, true},
        {"a long list", [&] { host::SetValue(kSessionManager, kPendingRenamesValue, REG_MULTI_SZ, std::string(600, 'x')); },
         true},
        {"the second list", [&] { host::ImportReg(key + "\"PendingFileRenameOperations2\"=hex(7):43,00,00,00,00,00\n"); },
         true},
        {"the list unreadable",
         [] { host::FailCall(host::Api::RegGetValueA, ERROR_ACCESS_DENIED, {.match = "PendingFileRename"}); }, true},
        {"no Session Manager key", [&] { host::ImportReg("[-" + key.substr(1)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine();
        old_package::RemoveAsWindowsInstallerDoes();
        host::ImportReg(std::string("[-HKEY_LOCAL_MACHINE\\") + kInstallShieldEntry + "]\n");
        DeleteFileW(W(old_package::kInformation + "\\setup.ini").c_str());
        DeleteFileW(W(old_package::kInformation + "\\Disk1\\data1.cab").c_str());
        RemoveDirectoryW(W(old_package::kInformation + "\\Disk1").c_str());
        RemoveDirectoryW(W(old_package::kInformation).c_str());
        SnapshotStored();
        AtStep(REMOVAL_RESTART);
        host::CreateKey(kSessionManager);
        c.list();
        Run("-install_only");
        EXPECT_EQ(c.waits ? "install_only restart-needed 3010" : "install_only installed 0", Outcome());
        EXPECT_EQ(c.waits ? 0u : 1u, host::StartedPrograms().size());
    }
}

// A setup that dies while loading is a failed setup, said so in the log
// and the record; the next run starts it again with the recorded choices.
TEST_F(InterruptedRunTest, ASetupThatDiesWhileLoadingIsRetried) {
    Machine();
    host::AddProgram(old_package::kSetup, [](const std::string&) { return 0xC0000135u; });
    Run("");
    EXPECT_EQ("full setup-failed 3221225781", Outcome());
    const Lines lines = LogLines(false);
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                            "ERROR: the setup could not be loaded, a library it needs is missing or unusable "
                            "(err=0xC0000135)"));
    old_package::AddSetup();
    Run("");
    EXPECT_EQ("full installed 0", Outcome());
    EXPECT_EQ("\"" + old_package::kSetup + "\" /v\"NO_UTILITY=1\" /v\"U1U2_DISABLE=1\"",
              host::StartedPrograms().back().commandLine);
}

// msiexec does not know the product (1605) but its uninstall entry is still
// there: it goes with the InstallShield one, and the next run finds nothing.
TEST_F(InterruptedRunTest, AnOrphanedWindowsInstallerEntryGoes) {
    Machine();
    MsiexecExits(1605);
    Run("");
    EXPECT_FALSE(host::KeyExists(kInstallerEntry));
    EXPECT_FALSE(host::KeyExists(kInstallShieldEntry));
    EXPECT_EQ("full repaired 0", Outcome());
    const size_t started = host::StartedPrograms().size();
    Run("-uninstall_only");
    EXPECT_EQ("uninstall_only nothing-to-do 0", Outcome());
    EXPECT_EQ(started, host::StartedPrograms().size()) << "no msiexec again";

    // One that cannot be deleted keeps the journal at its first step, and
    // the choices with it, run after run: an earlier run removed the package
    // and was ended, and its entry came back without it.
    Machine();
    RemovedByWindowsInstaller();
    host::SetString(kInstallerEntry, "DisplayVersion", "2.1.0.0");
    MsiexecExits(1605);
    host::FailCall(host::Api::RegDeleteKeyA, ERROR_ACCESS_DENIED, {.match = "Uninstall\\{"});
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Run("");
        EXPECT_TRUE(host::KeyExists(kInstallerEntry));
        host::RegValue step;
        ASSERT_TRUE(host::GetValue(kProgramKey, kRemovalStepValue, &step));
        EXPECT_EQ(static_cast<char>(REMOVAL_MSIEXEC), step.data[0]);
        const Lines lines = LogLines(false);
        EXPECT_EQ(1, Count(lines, "CurrentConfig=0x5 kept: an earlier run began the removal (RemovalStep=1)"));
        EXPECT_EQ(1, Count(lines, "ERROR: the uninstall entry is still there, the next run goes on with it"));
        EXPECT_EQ("\"" + old_package::kSetup + "\" /v\"NO_UTILITY=1\" /v\"U1U2_DISABLE=1\"",
                  host::StartedPrograms().back().commandLine);
    }
}

}  // namespace
