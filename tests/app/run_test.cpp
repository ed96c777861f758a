/*
 * Checks which phases RunSequence calls and in what order, what outcome it hands over to be
 * recorded and which exit code it returns. Most tests pass it PhaseRecorder::kPhases, a table of
 * doubles: an Answers value decides what the phases report, `calls` keeps their names in order and
 * `recorded` the mode, word and status at the end. The last tests compare the product's own table
 * slot by slot and drive WinMain with it on the simulated machine. The recorder's state is static,
 * so each run starts with Reset, and its results must be read before the next one.
 */
#include "app/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/installer_wait.h"
#include "actions/install.h"
#include "actions/removal.h"
#include "app/options.h"
#include "app/run_lock.h"
#include "fixture.h"
#include "generated/version.h"
#include "inspect/config_snapshot.h"
#include "log/log.h"
#include "phase_recorder.h"

namespace {

using Calls = std::vector<std::string>;

class RunSequenceTest : public MachineTest {
protected:
    using Answers = PhaseRecorder::Answers;
    // Returns the phases called, in order. It also expects exit code 0, which holds for any
    // outcome as long as the tail lacks -msi_exit_code; tests that ask for the code use
    // RunExitCode.
    Calls Run(const char* tail, const Answers& answers) {
        PhaseRecorder::Reset(answers);
        NewProcess();
        std::string text = tail;
        EXPECT_EQ(0, RunSequence(reinterpret_cast<HINSTANCE>(0x400000), &text[0], PhaseRecorder::kPhases));
        return PhaseRecorder::calls;
    }
    // The same run without the expectation of 0. The recorder is left as the run filled it, so a
    // caller can still read `recorded` afterwards.
    int RunExitCode(const char* tail, const Answers& answers) {
        PhaseRecorder::Reset(answers);
        NewProcess();
        std::string text = tail;
        return RunSequence(reinterpret_cast<HINSTANCE>(0x400000), &text[0], PhaseRecorder::kPhases);
    }
    // Sets only whether an old version is found. The other answers keep their defaults, with which
    // a run without options gets through to InstallNewDriver and ends as "repaired" or
    // "installed".
    static Answers Found(bool versionFound) {
        Answers answers;
        answers.versionFound = versionFound;
        return answers;
    }
};

// The start of a run that gets past the lock and finds the installer idle. The version is checked
// only after that wait, so the answer cannot be outdated by an installation that was still at
// work.
const Calls kCheck = {"AcquireRunLock", "InstallerIdle", "CheckDriverVersion"};
// The lock goes last: the record is written and the log closed before another run can get in.
const Calls kEnd = {"RecordOutcome", "CloseLogFile", "ReleaseRunLock"};

// Strings the parts together in the order given, so that a row spells out only the phases between
// the common start and end.
Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(RunSequenceTest, PhaseOptionsSelectThePhases) {
    struct Case {
        const char* tail;
        bool versionFound;
        Calls expected;
    };
    // An old version found leads to GetCurrentConfig and RemoveOldPackage, none found to
    // DeleteLeftovers. Each phase option takes away the other's part, so both together leave
    // nothing between the lock and the end, not even the wait or the check. EnableLogging comes
    // directly after the lock, because until then the log may belong to another run.
    const Case cases[] = {
        {"", true, Join({kCheck, {"GetCurrentConfig", "PrepareSetup", "RemoveOldPackage", "InstallNewDriver"}, kEnd})},
        {"", false, Join({kCheck, {"DeleteLeftovers", "InstallNewDriver"}, kEnd})},
        // Removal only: removes without a setup, as its name says.
        {"-uninstall_only", true, Join({kCheck, {"GetCurrentConfig", "RemoveOldPackage"}, kEnd})},
        {"-uninstall_only", false, Join({kCheck, {"DeleteLeftovers"}, kEnd})},
        // Installation only: the check first, and no setup beside an old package.
        {"-install_only", true, Join({kCheck, kEnd})},
        {"-install_only", false, Join({kCheck, {"InstallNewDriver"}, kEnd})},
        {"-install_only -uninstall_only", true, Join({{"AcquireRunLock"}, kEnd})},
        {"-enable_logging", false,
         Join({{"AcquireRunLock", "EnableLogging", "InstallerIdle", "CheckDriverVersion", "DeleteLeftovers",
                "InstallNewDriver"},
               kEnd})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("tail \"") + c.tail + "\", version found " + (c.versionFound ? "yes" : "no"));
        EXPECT_EQ(c.expected, Run(c.tail, Found(c.versionFound)));
    }
}

// Nothing is removed that the run cannot put back, and the new setup starts
// only where no old package is left.
TEST_F(RunSequenceTest, WhatStopsTheRemovalAndTheSetup) {
    struct Case {
        const char* what;
        const char* tail;
        Answers answers;
        Calls expected;
        const char* recorded;  // mode, outcome word, status
        int exitCode;          // with -msi_exit_code
    };
    // PrepareSetup reports 193 and setupEnd keeps its default; the run ends as "no-setup" before
    // anything is removed.
    Answers noSetup = Found(true);
    noSetup.setupStatus = ERROR_BAD_EXE_FORMAT;
    // The same phase stops the run, but setupEnd makes the difference: Failed turns the outcome
    // into "removal-failed" with status 5.
    Answers notReadBack = Found(true);
    notReadBack.setupStatus = ERROR_ACCESS_DENIED;
    notReadBack.setupEnd = StepEnd::Failed;
    // If the configuration could not be stored, the run stops directly after GetCurrentConfig,
    // since the removal would destroy what could not be put back. The row expects status 1016,
    // ERROR_REGISTRY_IO_FAILED.
    Answers notRecorded = Found(true);
    notRecorded.snapshotStored = false;
    Answers removalFailed = Found(true);
    removalFailed.removal = {StepEnd::Failed, ERROR_INSTALL_FAILURE};
    // Busy is kept apart from Failed so that the caller learns that a later try may succeed: exit
    // code 1618 instead of 1603.
    Answers removalBusy = Found(true);
    removalBusy.removal = {StepEnd::Busy, ERROR_INSTALL_ALREADY_RUNNING};
    // The removal itself succeeded here, yet InstallNewDriver must not follow.
    Answers restart = Found(true);
    restart.removal = {StepEnd::RestartNeeded, ERROR_SUCCESS_REBOOT_REQUIRED};
    // Stops the run before CheckDriverVersion, so nothing is known yet about an old package; the
    // outcome is "busy" with 1618, as when the installer is busy at the removal.
    Answers installerBusy = Found(true);
    installerBusy.installerIdle = false;
    Answers setupFailed = Found(false);
    setupFailed.install = {StepEnd::Failed, ERROR_INSTALL_FAILURE};
    // Status 1641 is recorded as the setup gave it, while the exit code is 3010: the code follows
    // the outcome word, not the status. In the same way the statuses 193 and 2 of "no-setup" both
    // end as 1603.
    Answers setupRestart = Found(true);
    setupRestart.install = {StepEnd::RestartNeeded, ERROR_SUCCESS_REBOOT_INITIATED};
    Answers setupMissing = Found(false);
    setupMissing.install = {StepEnd::NoSetup, ERROR_FILE_NOT_FOUND};
    // The longest path: check, save, prepare, remove, install, end.
    const Calls kFull = Join({kCheck, {"GetCurrentConfig", "PrepareSetup", "RemoveOldPackage", "InstallNewDriver"}, kEnd});
    const Case cases[] = {
        {"repaired", "", Found(true), kFull, "full repaired 0", 0},
        {"nothing old, installed", "", Found(false), Join({kCheck, {"DeleteLeftovers", "InstallNewDriver"}, kEnd}),
         "full installed 0", 0},
        {"no setup to start", "", noSetup, Join({kCheck, {"GetCurrentConfig", "PrepareSetup"}, kEnd}),
         "full no-setup 193", 1603},
        {"removal only needs no setup", "-uninstall_only", noSetup,
         Join({kCheck, {"GetCurrentConfig", "RemoveOldPackage"}, kEnd}), "uninstall_only removed 0", 0},
        {"removal only, nothing old", "-uninstall_only", Found(false), Join({kCheck, {"DeleteLeftovers"}, kEnd}),
         "uninstall_only nothing-to-do 0", 0},
        {"choices not recorded", "", notRecorded, Join({kCheck, {"GetCurrentConfig"}, kEnd}),
         "full removal-failed 1016", 1603},
        {"choices not read back", "", notReadBack, Join({kCheck, {"GetCurrentConfig", "PrepareSetup"}, kEnd}),
         "full removal-failed 5", 1603},
        {"removal failed", "", removalFailed,
         Join({kCheck, {"GetCurrentConfig", "PrepareSetup", "RemoveOldPackage"}, kEnd}), "full removal-failed 1603",
         1603},
        {"installer busy at the removal", "", removalBusy,
         Join({kCheck, {"GetCurrentConfig", "PrepareSetup", "RemoveOldPackage"}, kEnd}), "full busy 1618", 1618},
        // The restart would delete what a setup started now writes.
        {"removed, restart needed", "", restart,
         Join({kCheck, {"GetCurrentConfig", "PrepareSetup", "RemoveOldPackage"}, kEnd}), "full restart-needed 3010", 3010},
        {"installer busy before the check", "", installerBusy, Join({{"AcquireRunLock", "InstallerIdle"}, kEnd}),
         "full busy 1618", 1618},
        {"installation only waits before its check", "-install_only", installerBusy,
         Join({{"AcquireRunLock", "InstallerIdle"}, kEnd}), "install_only busy 1618", 1618},
        {"installation only beside the old package", "-install_only", Found(true), Join({kCheck, kEnd}),
         "install_only old-package-installed 1638", 1603},
        {"setup failed", "-install_only", setupFailed, Join({kCheck, {"InstallNewDriver"}, kEnd}),
         "install_only setup-failed 1603", 1603},
        {"setup restarts", "", setupRestart, kFull, "full restart-needed 1641", 3010},
        {"setup missing", "-install_only", setupMissing, Join({kCheck, {"InstallNewDriver"}, kEnd}),
         "install_only no-setup 2", 1603},
        {"both phase options", "-install_only -uninstall_only", Found(true), Join({{"AcquireRunLock"}, kEnd}),
         "none nothing-to-do 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row runs twice, as Run accepts no exit code but 0. The first run gives the calls
        // and the record, the second the code.
        EXPECT_EQ(c.expected, Run(c.tail, c.answers));
        EXPECT_EQ(c.recorded, PhaseRecorder::recorded);
        // For an empty tail this makes " -msi_exit_code"; the parser skips the leading blank. The
        // temporary string lives until the call returns, and RunExitCode copies it.
        EXPECT_EQ(c.exitCode, RunExitCode((std::string(c.tail) + " -msi_exit_code").c_str(), c.answers));
    }
}

// Another run in progress: nothing recorded, and "retry later" when asked.
TEST_F(RunSequenceTest, ExitCodeOnlyWhenAsked) {
    Answers locked = Found(true);
    locked.lockFree = false;
    EXPECT_EQ(1618, RunExitCode("-msi_exit_code", locked));
    // Still the record of the run one line above; the loop below resets it.
    EXPECT_EQ("", PhaseRecorder::recorded);
    Answers failed = Found(true);
    failed.removal = {StepEnd::Failed, ERROR_INSTALL_FAILURE};
    // With -msi_exit_code these answers give 1618 and 1603; without it both runs end with 0.
    for (const Answers& answers : {locked, failed}) EXPECT_EQ(0, RunExitCode("-enable_logging", answers));
}

TEST_F(RunSequenceTest, AnotherRunInProgressStopsEverything) {
    Answers locked = Found(true);
    locked.lockFree = false;
    for (const char* tail : {"", "-enable_logging", "-install_only", "-uninstall_only -enable_logging"}) {
        SCOPED_TRACE(tail);
        // None of the closing phases may follow either: there is no outcome to record, no log was
        // opened, and the lock is not this run's to release.
        EXPECT_EQ(Calls{"AcquireRunLock"}, Run(tail, locked));
    }
}

// Before its first phase a run records that it started; the doubles here
// record no end, so the record stays as a killed run leaves it. A run
// stopped by the run lock writes nothing.
TEST_F(RunSequenceTest, ARunRecordsThatItStartedAndARunStoppedByTheLockNothing) {
    struct Case {
        const char* tail;
        const char* mode;
    };
    // With both options given the mode is "none", the same word that the final record uses.
    const Case cases[] = {{"", "full"},
                          {"-install_only -enable_logging", "install_only"},
                          {"-uninstall_only", "uninstall_only"},
                          {"-install_only -uninstall_only", "none"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        // A fresh machine for each row, or the values written by the row before could satisfy the
        // checks.
        Fresh();
        Run(c.tail, Found(true));
        host::RegValue value;
        for (const auto& [name, text] : {std::pair<const char*, std::string>{"LastOutcome", "started"},
                                         {"LastMode", c.mode},
                                         {"LastVersion", PKGMEND_VERSION_TEXT}}) {
            ASSERT_TRUE(host::GetValue(kProgramKey, name, &value)) << name;
            // The registry data of a string includes its terminating zero, so the expected text
            // gets one too.
            EXPECT_EQ(text + '\0', value.data) << name;
        }
        ASSERT_TRUE(host::GetValue(kProgramKey, "LastStatus", &value));
        // Status 0 stored as a DWORD, that is four zero bytes.
        EXPECT_EQ(std::string(4, '\0'), value.data);
        // Only its presence is checked, not its content.
        EXPECT_TRUE(host::GetValue(kProgramKey, "LastRun", &value));
    }
    Fresh();
    Answers locked = Found(true);
    locked.lockFree = false;
    Run("-enable_logging", locked);
    // Not even the key is created, although the run was asked to log.
    EXPECT_FALSE(host::KeyExists(kProgramKey));
}

// Each slot of the product's table holds the operation of its name: two
// slots of one type swapped would compile, and show here.
TEST(ProductPhasesTest, EachSlotHoldsItsOwnOperation) {
    // Only addresses are compared, so no phase runs and no prepared machine is needed. A slot
    // added to the table needs its own line here; the test cannot notice that one is missing.
    EXPECT_EQ(&AcquireRunLock, kProductPhases.AcquireRunLock);
    EXPECT_EQ(&EnableLogging, kProductPhases.EnableLogging);
    EXPECT_EQ(&InstallerIdle, kProductPhases.InstallerIdle);
    EXPECT_EQ(&CheckDriverVersion, kProductPhases.CheckDriverVersion);
    EXPECT_EQ(&GetCurrentConfig, kProductPhases.GetCurrentConfig);
    EXPECT_EQ(&PrepareSetup, kProductPhases.PrepareSetup);
    EXPECT_EQ(&RemoveOldPackage, kProductPhases.RemoveOldPackage);
    EXPECT_EQ(&DeleteLeftovers, kProductPhases.DeleteLeftovers);
    EXPECT_EQ(&InstallNewDriver, kProductPhases.InstallNewDriver);
    EXPECT_EQ(&RecordOutcome, kProductPhases.RecordOutcome);
    EXPECT_EQ(&CloseLogFile, kProductPhases.CloseLogFile);
    EXPECT_EQ(&ReleaseRunLock, kProductPhases.ReleaseRunLock);
}

TEST_F(RunSequenceTest, InstallationGetsTheProgramsInstance) {
    // Installation only with no old version found is the shortest way to InstallNewDriver, whose
    // double keeps the instance it was given.
    Run("-install_only", Found(false));
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(0x400000), PhaseRecorder::installInstance);
}

TEST_F(RunSequenceTest, UnknownTokenShowsOnlyTheUsageBox) {
    // The two known options before "bogus" do not save the run: one unknown token is enough to
    // keep every phase from being called.
    EXPECT_EQ(Calls{}, Run("-enable_logging -install_only bogus", Found(true)));
    ASSERT_EQ(1u, host::MessageBoxes().size());
    const host::MessageBoxShown& box = host::MessageBoxes()[0];
    EXPECT_EQ(nullptr, box.owner);
    EXPECT_EQ("pkgmend", box.caption);
    // Compared as a whole, so a new option or another order in the usage text has to be repeated
    // here.
    EXPECT_EQ("Usage: pkgmend [options]\r\n    -uninstall_only\r\n    -install_only\r\n    -enable_logging\r\n    -msi_exit_code\r\n    -detect_only", box.text);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONINFORMATION), box.type);
}

TEST_F(RunSequenceTest, UsageBoxThatCannotBeShownStillEndsWithZero) {
    // Run itself expects the exit code 0, so these two lines check both that no phase ran and that
    // the failed box is not reported as an error.
    host::FailCall(host::Api::MessageBoxA, 1400);  // no desktop to show it on
    EXPECT_EQ(Calls{}, Run("?", Found(true)));
    // Now the text cannot be loaded, which comes before any box. "?" and "-help" are not options
    // of their own but unknown tokens like any other.
    host::FailCall(host::Api::LoadStringA, ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(Calls{}, Run("-help", Found(true)));
}

// The product's own phases, through the real entry point.
class WinMainTest : public MachineTest {
protected:
    int RunWith(const std::string& commandLine) {
        host::SetCommandLine(commandLine);
        // The tail argument is a decoy: "ignored" is no known option, so a WinMain that parsed it
        // would set ShowUsage and show a box.
        return WinMain(reinterpret_cast<HINSTANCE>(0x400000), nullptr, const_cast<LPSTR>("ignored"), 1);
    }
};

TEST_F(WinMainTest, TakesTheTailFromTheFullCommandLine) {
    // The C start-up would split this name at the blank inside the quotes.
    EXPECT_EQ(0, RunWith("C:\\a\"b c\"\\pkgmend.exe -install_only -uninstall_only"));
    EXPECT_TRUE(g_runFlags.InstallOnly);
    EXPECT_TRUE(g_runFlags.UninstallOnly);
    EXPECT_FALSE(g_runFlags.ShowUsage);
    EXPECT_TRUE(host::MessageBoxes().empty());
}

TEST_F(WinMainTest, UsageBoxLeavesNoLogAndTouchesNothing) {
    // Registry and drive in one text; any key, value or file that the run left behind would show
    // as a difference.
    std::string before = host::DumpRegistry() + host::DumpTree();
    // The comma joins the two options into one unknown token. The valid -enable_logging before it
    // must not create a log.
    EXPECT_EQ(0, RunWith("\"C:\\Tools\\pkgmend.exe\" -enable_logging -install_only,-uninstall_only"));
    EXPECT_EQ(1u, host::MessageBoxes().size());
    EXPECT_EQ(before, host::DumpRegistry() + host::DumpTree());
    EXPECT_EQ(0, host::CallCount(host::Api::RegOpenKeyExA));
    // No key is created either, so a run that ends in the usage box does not record that it
    // started.
    EXPECT_EQ(0, host::CallCount(host::Api::RegCreateKeyExA));
    EXPECT_TRUE(host::StartedPrograms().empty());
}

TEST_F(WinMainTest, BothPhaseOptionsWithLoggingWriteNoFile) {
    // This run gets the lock and enables logging, unlike the one above. That alone must not empty
    // the file.
    host::AddFile(kLogFile, "earlier run\r\n");
    EXPECT_EQ(0, RunWith("pkgmend.exe -enable_logging -install_only -uninstall_only"));
    EXPECT_EQ("earlier run\r\n", LogText()) << "a run that writes no line leaves the old log";
    // Whatever the run opened for its lock and its record must be closed again, even when no phase
    // between them ran.
    EXPECT_EQ(0, host::OpenHandles());
}

}  // namespace
