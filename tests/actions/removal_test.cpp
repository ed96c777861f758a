/*
 * Runs the removal of the old package on a simulated machine and compares log lines, registry,
 * files and started programs with what each case expects. A case plants programs, registry values
 * and folders through `host`, then calls the code inside `Run`, which hands back the logged lines.
 * The first three tests call the uninstall, registry and folder functions directly, where a failed
 * step holds nothing back; the last goes through RemoveOldPackage, where a failed uninstall stops
 * the rest. Path lengths sit on either side of 259 characters, the most that fits a 260-character
 * buffer with its terminating zero.
 */
#include "actions/removal.h"

#include <string.h>

#include "action_test.h"
#include "package/package.h"

namespace {


const char kMsiexecLine[] = "C:\\windows\\system32\\msiexec /x {9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4} /qn /norestart";
// The old package has two uninstall entries under one product code. DeleteOldRegistryKey takes
// this prefixed one; the plain one below is deleted by RemoveOldPackage itself only after exit
// code 1605.
const char kEntry[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\InstallShield_{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}";
const char kInstallerEntry[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}";
// Goes behind the value of ProgramFiles. It has 78 characters, and the lengths in
// DeleteOldDirectoryNeverUsesACutPath are worked out from that, so a change here moves those
// limits.
const char kInfoTail[] = "\\InstallShield Installation Information\\{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}";
const char kInfoFolder[] =
    "C:\\Program Files (x86)\\InstallShield Installation Information\\{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}";

// The helpers are static so that the lambdas in the case tables can call them without capturing
// the fixture.
class RemovalTest : public ActionTest {
protected:
    static void AddMsiexec(const std::string& folder, DWORD exitCode) {
        // The exit code is captured by value because the program runs after this call has
        // returned. The file is msiexec.exe while the command line says only msiexec: Windows adds
        // .exe to a program name that has no extension.
        host::AddProgram(folder + "\\msiexec.exe", [exitCode](const std::string&) { return exitCode; });
    }

    // The old package as its setups left it.
    static void AddOldPackage() {
        host::SetString(kEntry, "DisplayVersion", "2.1.0.0");
        host::SetString(kInstallerEntry, "DisplayVersion", "2.1.0.0");
        // One file inside gives DeleteDirectory something to delete, which shows as the setup.ini
        // line in kFolderDeleted.
        host::AddFile(std::string(kInfoFolder) + "\\setup.ini", "[Startup]");
    }

    // Calls the steps bare, with no look at how the one before ended. After a failing msiexec the
    // entry and folder are therefore gone here, while RemoveOldPackage would keep both.
    static void RemovalPhase() {
        UninstallOldDriver();
        DeleteOldRegistryKey();
        DeleteOldDirectory();
    }
};

// A path of `length` characters: "C:\" and one long name.
std::string PathOf(size_t length, char fill) { return "C:\\" + std::string(length - 3, fill); }

// Each case fills either commandLine or refusal. An empty commandLine makes the test expect the
// refusal line and no started program.
struct UninstallCase {
    const char* what;
    std::function<void()> setup;
    std::string commandLine;  // "" when nothing may run
    std::string refusal;
};

TEST_F(RemovalTest, UninstallRunsTheSystemsMsiexecSilently) {
    // The tail from \msiexec to /norestart has 65 characters: 194 + 65 = 259 still fits with its
    // zero, 195 + 65 = 260 does not.
    const std::string longest = PathOf(194, 's');  // with the tail, 259 characters
    const std::string oneOver = PathOf(195, 's');
    // The refused cases plant an msiexec too, so a launch that should not happen would find a
    // program, and the refusal cannot be put down to a missing file.
    const UninstallCase cases[] = {
        {"system directory", [] { AddMsiexec("C:\\windows\\system32", 0); }, kMsiexecLine, ""},
        {"system directory that just fits",
         [&] {
             host::SetSystemDirectory(longest);
             AddMsiexec(longest, 0);
         },
         longest + "\\msiexec /x {9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4} /qn /norestart", ""},
        {"one character over",
         [&] {
             host::SetSystemDirectory(oneOver);
             AddMsiexec(oneOver, 0);
         },
         "", "E ERROR: command line too long (err=206)"},
        {"system directory longer than the buffer",
         [] {
             // When the buffer is too small, GetSystemDirectoryW returns the size it needs instead
             // of failing. This case therefore ends in 206 like an overlong command line, not in
             // the message for a failed call.
             host::SetSystemDirectory(PathOf(300, 's'));
             AddMsiexec(PathOf(300, 's'), 0);
             // What the empty buffer plus the tail would start.
             AddMsiexec("C:", 0);
         },
         "", "E ERROR: command line too long (err=206)"},
        {"system directory unavailable",
         [] {
             host::FailCall(host::Api::GetSystemDirectoryW, ERROR_ACCESS_DENIED);
             AddMsiexec("C:", 0);
         },
         "", "E ERROR: GetSystemDirectory failed (err=5)"},
    };
    for (const UninstallCase& c : cases) {
        SCOPED_TRACE(c.what);
        Lines lines = Run([&] {
            c.setup();
            UninstallOldDriver();
        });
        Lines expected = {"T -->{UninstallOldDriver}"};
        if (c.commandLine.empty()) {
            expected.push_back(c.refusal);
        } else {
            // ExecCmd's trace nests inside that of UninstallOldDriver. A refusal comes before
            // ExecCmd is entered, so in those cases none of these four lines may appear.
            expected.insert(expected.end(), {"T -->{ExecCmd}", "E " + Logged("Execute command - [" + c.commandLine + "]"),
                                             "I Command completed successfully", "T <--{ExecCmd}"});
        }
        expected.push_back("T <--{UninstallOldDriver}");
        EXPECT_EQ(expected, lines);
        if (c.commandLine.empty()) {
            EXPECT_TRUE(host::StartedPrograms().empty());
        } else {
            // Fatal on purpose: the next line reads element 0, which does not exist if nothing was
            // started.
            ASSERT_EQ(1u, host::StartedPrograms().size());
            EXPECT_EQ(c.commandLine, host::StartedPrograms()[0].commandLine);
        }
        EXPECT_EQ(0, host::OpenHandles());
    }
}

// Holds only what differs between cases. The lines of the registry step are the same in all of
// them, since kEntry is present each time and must go each time.
struct PhaseCase {
    const char* what;
    std::function<void()> setup;
    Lines uninstall;  // lines of the msiexec run
    Lines folder;     // lines of DeleteOldDirectory between its traces
    bool folderGone;
};

// Each of the three steps runs whatever happened in the one before.
TEST_F(RemovalTest, EachStepRunsOnItsOwn) {
    const Lines kFolderDeleted = {std::string("E Delete directory - [") + kInfoFolder + "]", "T -->{DeleteDirectory}",
                                  std::string("D DeleteDirectory - ") + kInfoFolder + "\\setup.ini",
                                  "T <--{DeleteDirectory}"};
    // 1603 is Windows Installer's fatal error, 203 means the environment variable was not found
    // and 3 that the path was not found. None of them may change the lines of the steps that
    // follow.
    const PhaseCase cases[] = {
        {"msiexec fails",
         [] {
             AddMsiexec("C:\\windows\\system32", 1603);
             AddOldPackage();
         },
         {"E ERROR: command failed (err=1603)"},
         kFolderDeleted,
         true},
        {"ProgramFiles unset",
         [] {
             AddMsiexec("C:\\windows\\system32", 0);
             AddOldPackage();
             host::UnsetEnv("ProgramFiles");
         },
         {"I Command completed successfully"},
         {"E ERROR: GetEnvironmentVariable failed (err=203)"},
         false},
        {"folder already gone",
         [] {
             AddMsiexec("C:\\windows\\system32", 0);
             // Only the registry entry is planted. The folder is missing from the start, so
             // folderGone holds although listing it fails with 3.
             host::SetString(kEntry, "DisplayVersion", "2.1.0.0");
         },
         {"I Command completed successfully"},
         {std::string("E Delete directory - [") + kInfoFolder + "]", "T -->{DeleteDirectory}",
          "E ERROR: FindFirstData failed (err=3)", "T <--{DeleteDirectory}"},
         true},
    };
    for (const PhaseCase& c : cases) {
        SCOPED_TRACE(c.what);
        Lines lines = Run([&] {
            c.setup();
            RemovalPhase();
        });
        Lines expected = {"T -->{UninstallOldDriver}", "T -->{ExecCmd}",
                          std::string("E Execute command - [") + kMsiexecLine + "]"};
        expected.insert(expected.end(), c.uninstall.begin(), c.uninstall.end());
        expected.insert(expected.end(), {"T <--{ExecCmd}", "T <--{UninstallOldDriver}", "T -->{DeleteOldRegistryKey}",
                                         std::string("I Delete registry key - [") + kEntry + "]",
                                         "T <--{DeleteOldRegistryKey}", "T -->{DeleteOldDirectory}"});
        expected.insert(expected.end(), c.folder.begin(), c.folder.end());
        expected.push_back("T <--{DeleteOldDirectory}");
        EXPECT_EQ(expected, lines);
        EXPECT_FALSE(host::KeyExists(kEntry));
        // The parent key holds the entries of other programs too, so only the package's own subkey
        // may go.
        EXPECT_TRUE(host::KeyExists("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
        EXPECT_EQ(c.folderGone, !host::Exists(kInfoFolder)) << host::DumpTree();
        EXPECT_EQ(0, host::OpenHandles());
    }
}

// Deleted and NotListed both reach DeleteDirectory, but NotListed stops there because the listing
// pattern is too long. Refused stops when the tail is joined on, LookupFailed when ProgramFiles
// itself is read.
enum class Outcome { Deleted, NotListed, Refused, LookupFailed };

// `length` is that of the ProgramFiles value alone, not of the folder path built from it.
struct ProgramFilesCase {
    const char* what;
    size_t length;
    Outcome outcome;
};

// A folder path that fits is handed on, and its listing pattern must fit too;
// a ProgramFiles value that would cut the path is refused, and nothing is
// listed or deleted.
TEST_F(RemovalTest, DeleteOldDirectoryNeverUsesACutPath) {
    // With the tail of 78, a value of 179 gives a folder of 257 and, with the two characters of
    // \*, a pattern of 259. 181 gives 259 and 261, so only the pattern is too long; 182 gives 260,
    // already too long for the folder. A value of 260 leaves no room for its own zero, hence 122,
    // insufficient buffer.
    const ProgramFilesCase cases[] = {
        {"folder path of 257, pattern of 259", 179, Outcome::Deleted},
        {"folder path of 259, pattern of 261", 181, Outcome::NotListed},
        {"folder path of 260", 182, Outcome::Refused},
        {"ProgramFiles of 260", 260, Outcome::LookupFailed},
    };
    for (const ProgramFilesCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string programFiles = PathOf(c.length, 'p');
        const std::string folder = programFiles + kInfoTail;
        // What a 260-character buffer would keep. For 182 it loses just the closing brace; for 260
        // it ends inside the ProgramFiles value; for the two shorter cases it equals `folder`, and
        // no canary is planted.
        const std::string cut = folder.substr(0, 259);
        Lines lines = Run([&] {
            host::SetEnv("ProgramFiles", programFiles);
            // Made in every case, so that finding it afterwards proves it was spared.
            host::AddDir(folder);
            // Where the cut path would lead.
            if (cut != folder) host::AddFile(cut + "\\canary.txt");
            DeleteOldDirectory();
        });
        Lines expected = {"T -->{DeleteOldDirectory}"};
        switch (c.outcome) {
            case Outcome::Deleted:
                expected.insert(expected.end(), {"E " + Logged("Delete directory - [" + folder + "]"),
                                                 "T -->{DeleteDirectory}", "T <--{DeleteDirectory}"});
                break;
            case Outcome::NotListed:
                expected.insert(expected.end(), {"E " + Logged("Delete directory - [" + folder + "]"),
                                                 "T -->{DeleteDirectory}",
                                                 "E " + Logged("ERROR: path too long (" + folder + ", err=206)"),
                                                 "T <--{DeleteDirectory}"});
                break;
            case Outcome::Refused:
                expected.push_back("E " + Logged("ERROR: path too long (" + cut + ", err=206)"));
                break;
            case Outcome::LookupFailed:
                expected.push_back("E ERROR: GetEnvironmentVariable failed (err=122)");
                break;
        }
        expected.push_back("T <--{DeleteOldDirectory}");
        EXPECT_EQ(expected, lines);
        EXPECT_EQ(c.outcome == Outcome::Deleted, !host::Exists(folder));
        // Counts the calls that query a directory through its handle: there must be some when the
        // folder is deleted and none in the other cases, so a path that is too long is stopped
        // before any listing.
        EXPECT_EQ(c.outcome == Outcome::Deleted, host::CallCount(host::Api::GetFileInformationByHandleEx) > 0);
        if (cut != folder) EXPECT_TRUE(host::Exists(cut + "\\canary.txt"));
        EXPECT_EQ(0, host::OpenHandles());
    }
}

// Each step that removes something is recorded before it runs, in this
// order; a removal that did not go through leaves the package's entry and
// folder, and the journal at its first step. A removal that left work for
// the restart ends the journal at its own value; one that Windows Installer
// did not know (1605) takes the entry it left, still at the first step.
TEST_F(RemovalTest, RecordsEachStepBeforeItAndStopsWhereTheRemovalFailed) {
    // `removed` says whether the steps after msiexec may run. It is true for the restart codes as
    // well, because the product counts as uninstalled by then.
    struct Case {
        DWORD exitCode;
        StepEnd end;
        bool removed;
        DWORD journal;  // at the end
    };
    // 3010 and 1641 both report success with a restart, still needed or already begun. 1618 means
    // another installation is running, which is kept apart from a real failure as Busy.
    const Case cases[] = {
        {0, StepEnd::Done, true, REMOVAL_DONE},
        {ERROR_UNKNOWN_PRODUCT, StepEnd::Done, true, REMOVAL_DONE},
        {3010, StepEnd::RestartNeeded, true, REMOVAL_RESTART},
        {1641, StepEnd::RestartNeeded, true, REMOVAL_RESTART},
        {1603, StepEnd::Failed, false, REMOVAL_MSIEXEC},
        {1618, StepEnd::Busy, false, REMOVAL_MSIEXEC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        StepResult result = {StepEnd::Done, 0};
        Run([&] {
            AddMsiexec("C:\\windows\\system32", c.exitCode);
            AddOldPackage();
            host::SetString(kInstallerEntry, "DisplayVersion", "2.1.0.0");
            result = RemoveOldPackage();
        });
        EXPECT_EQ(c.end, result.end);
        Lines steps;
        // Reduces the call log to the four calls whose order matters. Matching on the start of the
        // entry keeps only registry writes to RemovalStep and drops the arguments of the others.
        for (const std::string& call : host::CallLog()) {
            for (const char* step : {"RegSetValueExA RemovalStep", "CreateProcessW", "RegDeleteKeyA", "RemoveDirectoryW"}) {
                if (call.compare(0, strlen(step), step) == 0) steps.push_back(step);
            }
        }
        // A journal write stands before each removal, and a last one records the end. A run cut
        // off at any point thus leaves the step it was in on record.
        Lines expected = {"RegSetValueExA RemovalStep", "CreateProcessW", "RegSetValueExA RemovalStep",
                          "RegDeleteKeyA", "RegSetValueExA RemovalStep", "RemoveDirectoryW", "RegSetValueExA RemovalStep"};
        // A failed removal ends after the first journal write and the msiexec run. With 1605 the
        // orphaned entry is deleted right after msiexec, at index 2, before the journal moves on.
        if (!c.removed) expected.resize(2);
        if (c.exitCode == ERROR_UNKNOWN_PRODUCT) expected.insert(expected.begin() + 2, "RegDeleteKeyA");
        EXPECT_EQ(expected, steps);
        EXPECT_EQ(!c.removed, host::KeyExists(kEntry));
        EXPECT_EQ(!c.removed, host::Exists(kInfoFolder));
        // The stand-in takes nothing: only 1605 makes its entry an orphan.
        EXPECT_EQ(c.exitCode != ERROR_UNKNOWN_PRODUCT, host::KeyExists(kInstallerEntry));
        host::RegValue step;
        ASSERT_TRUE(host::GetValue(kProgramKey, kRemovalStepValue, &step));
        // A DWORD is stored with its low byte first, so byte 0 is enough to tell these small step
        // values apart.
        EXPECT_EQ(static_cast<char>(c.journal), step.data[0]);
    }
}

}  // namespace
