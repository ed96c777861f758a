#include "app/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "fixture.h"

namespace {

std::vector<std::string> g_calls;
bool g_versionFound = false;
HINSTANCE g_installInstance = nullptr;

const Phases kDoubles = {
    [] { g_calls.push_back("EnableLogging"); },
    [] {
        g_calls.push_back("CheckDriverVersion");
        return g_versionFound;
    },
    [] { g_calls.push_back("GetCurrentConfig"); },
    [] { g_calls.push_back("UninstallOldDriver"); },
    [] { g_calls.push_back("DeleteOldRegistryKey"); },
    [] { g_calls.push_back("DeleteOldDirectory"); },
    [](HINSTANCE instance) -> DWORD {
        g_calls.push_back("InstallNewDriver");
        g_installInstance = instance;
        return 1603;  // ignored by the sequence
    },
    [] { g_calls.push_back("CloseLogFile"); },
};

class RunSequenceTest : public MachineTest {
protected:
    std::vector<std::string> Run(const char* tail, bool versionFound) {
        g_calls.clear();
        g_versionFound = versionFound;
        ResetRunFlags();
        std::string text = tail;
        EXPECT_EQ(0, RunSequence(reinterpret_cast<HINSTANCE>(0x400000), &text[0], kDoubles));
        return g_calls;
    }
};

using Calls = std::vector<std::string>;
const Calls kRemoval = {"GetCurrentConfig", "UninstallOldDriver", "DeleteOldRegistryKey", "DeleteOldDirectory"};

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
    const Case cases[] = {
        {"", true, Join({{"CheckDriverVersion"}, kRemoval, {"InstallNewDriver", "CloseLogFile"}})},
        {"", false, {"CheckDriverVersion", "InstallNewDriver", "CloseLogFile"}},
        {"-uninstall_only", true, Join({{"CheckDriverVersion"}, kRemoval, {"CloseLogFile"}})},
        {"-uninstall_only", false, {"CheckDriverVersion", "CloseLogFile"}},
        {"-install_only", true, {"InstallNewDriver", "CloseLogFile"}},
        {"-install_only -uninstall_only", true, {"CloseLogFile"}},
        {"-enable_logging", false, {"EnableLogging", "CheckDriverVersion", "InstallNewDriver", "CloseLogFile"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("tail \"") + c.tail + "\", version found " + (c.versionFound ? "yes" : "no"));
        EXPECT_EQ(c.expected, Run(c.tail, c.versionFound));
    }
}

TEST_F(RunSequenceTest, InstallationGetsTheProgramsInstance) {
    Run("-install_only", false);
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(0x400000), g_installInstance);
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
    host::FailCall(host::Api::LoadStringA, 1814);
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
    host::AddFile("C:\\users\\tester\\Temp\\pkgmend.log", "earlier run\r\n");
    EXPECT_EQ(0, RunWith("pkgmend.exe -enable_logging -install_only -uninstall_only"));
    EXPECT_EQ("earlier run\r\n", LogText()) << "a run that writes no line leaves the old log";
    EXPECT_EQ(0, host::OpenHandles());
}

}  // namespace
