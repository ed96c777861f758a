#include "app/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "fixture.h"
#include "phase_recorder.h"

namespace {

using Calls = std::vector<std::string>;

class RunSequenceTest : public MachineTest {
protected:
    Calls Run(const char* tail, bool versionFound, bool setupAvailable = true, bool lockFree = true) {
        PhaseRecorder::Reset(versionFound, setupAvailable, lockFree);
        NewProcess();
        std::string text = tail;
        EXPECT_EQ(0, RunSequence(reinterpret_cast<HINSTANCE>(0x400000), &text[0], PhaseRecorder::kPhases));
        return PhaseRecorder::calls;
    }
};

const Calls kRemoval = {"GetCurrentConfig", "UninstallOldDriver", "DeleteOldRegistryKey", "DeleteOldDirectory"};
const Calls kEnd = {"CloseLogFile", "ReleaseRunLock"};

Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(RunSequenceTest, PhaseOptionsSelectThePhases) {
    struct Case {
        const char* tail;
        bool versionFound;
        bool setupAvailable;
        Calls expected;
    };
    const Case cases[] = {
        {"", true, true,
         Join({{"AcquireRunLock", "CheckDriverVersion", "SetupAvailable"}, kRemoval, {"InstallNewDriver"}, kEnd})},
        // Nothing is removed that the run cannot replace.
        {"", true, false, Join({{"AcquireRunLock", "CheckDriverVersion", "SetupAvailable", "InstallNewDriver"}, kEnd})},
        {"", false, true, Join({{"AcquireRunLock", "CheckDriverVersion", "DeleteLeftovers", "InstallNewDriver"}, kEnd})},
        // Removal only: removes without a setup, as its name says.
        {"-uninstall_only", true, false, Join({{"AcquireRunLock", "CheckDriverVersion"}, kRemoval, kEnd})},
        {"-uninstall_only", false, true, Join({{"AcquireRunLock", "CheckDriverVersion", "DeleteLeftovers"}, kEnd})},
        {"-install_only", true, true, Join({{"AcquireRunLock", "InstallNewDriver"}, kEnd})},
        {"-install_only -uninstall_only", true, true, Join({{"AcquireRunLock"}, kEnd})},
        {"-enable_logging", false, true,
         Join({{"AcquireRunLock", "EnableLogging", "CheckDriverVersion", "DeleteLeftovers", "InstallNewDriver"}, kEnd})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("tail \"") + c.tail + "\", version found " + (c.versionFound ? "yes" : "no") +
                     ", setup " + (c.setupAvailable ? "there" : "missing"));
        EXPECT_EQ(c.expected, Run(c.tail, c.versionFound, c.setupAvailable));
    }
}

TEST_F(RunSequenceTest, AnotherRunInProgressStopsEverything) {
    for (const char* tail : {"", "-enable_logging", "-install_only", "-uninstall_only -enable_logging"}) {
        SCOPED_TRACE(tail);
        EXPECT_EQ(Calls{"AcquireRunLock"}, Run(tail, true, true, false));
    }
}

TEST_F(RunSequenceTest, InstallationGetsTheProgramsInstance) {
    Run("-install_only", false);
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(0x400000), PhaseRecorder::installInstance);
}

TEST_F(RunSequenceTest, UnknownTokenShowsOnlyTheUsageBox) {
    EXPECT_EQ(Calls{}, Run("-enable_logging -install_only bogus", true));
    ASSERT_EQ(1u, host::MessageBoxes().size());
    const host::MessageBoxShown& box = host::MessageBoxes()[0];
    EXPECT_EQ(nullptr, box.owner);
    EXPECT_EQ("pkgmend", box.caption);
    EXPECT_EQ("Usage: pkgmend [options]\r\n    -uninstall_only\r\n    -install_only\r\n    -enable_logging", box.text);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONINFORMATION), box.type);
}

TEST_F(RunSequenceTest, UsageBoxThatCannotBeShownStillEndsWithZero) {
    host::FailCall(host::Api::MessageBoxA, 1400);  // no desktop to show it on
    EXPECT_EQ(Calls{}, Run("?", true));
    host::FailCall(host::Api::LoadStringA, ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(Calls{}, Run("-help", true));
}

// The product's own phases, through the real entry point.
class WinMainTest : public MachineTest {
protected:
    int RunWith(const std::string& commandLine) {
        host::SetCommandLine(commandLine);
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
    std::string before = host::DumpRegistry() + host::DumpTree();
    EXPECT_EQ(0, RunWith("\"C:\\Tools\\pkgmend.exe\" -enable_logging -install_only,-uninstall_only"));
    EXPECT_EQ(1u, host::MessageBoxes().size());
    EXPECT_EQ(before, host::DumpRegistry() + host::DumpTree());
    EXPECT_EQ(0, host::CallCount(host::Api::RegOpenKeyExA));
    EXPECT_TRUE(host::StartedPrograms().empty());
}

TEST_F(WinMainTest, BothPhaseOptionsWithLoggingWriteNoFile) {
    host::AddFile(kLogFile, "earlier run\r\n");
    EXPECT_EQ(0, RunWith("pkgmend.exe -enable_logging -install_only -uninstall_only"));
    EXPECT_EQ("earlier run\r\n", LogText()) << "a run that writes no line leaves the old log";
    EXPECT_EQ(0, host::OpenHandles());
}

}  // namespace
