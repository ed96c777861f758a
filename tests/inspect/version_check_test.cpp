#include "inspect/version_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"
#include "package/package.h"

namespace {


const std::string kIs = kInstallShieldEntry;
const std::string kMsi = kInstallerEntry;

std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

class VersionCheckTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        StartLog();
    }
    // A new machine and process state for the next row of a table.
    static void Fresh() {
        MachineTest::Fresh();
        StartLog();
    }
    // Runs the check; afterwards no key may be open (the log file is closed first).
    static bool Check() {
        RegisteredPackage found;
        bool result = CheckDriverVersion(&found);
        CloseLogFile();
        EXPECT_EQ(0, host::OpenHandles()) << "a key was left open";
        ExpectTraceNested(LogLines());
        return result;
    }
    static Lines MissingMsi() {
        return {"Open registry key - [" + kMsi + "]", "ERROR: RegOpenKeyEx failed (" + kMsi + ", err=2)"};
    }
};

struct ValueCase {
    const char* what;
    DWORD type;
    std::string data;  // raw bytes of "DisplayVersion"
    bool affected;
    Lines lines;  // what the InstallShield entry logs after its "Open registry key" line
};

TEST_F(VersionCheckTest, DisplayVersionValues) {
    const std::string zeros127 = "2.1.0." + std::string(121, '0');
    const std::string zeros128 = zeros127 + "0";
    // 128 bytes and no terminator: the last byte read gives way to it, so the
    // trailing "9" is not part of the revision.
    const std::string binary128 = "2.1.0." + std::string(121, '0') + "9";
    const ValueCase cases[] = {
        {"2.1.0.0", REG_SZ, Sz("2.1.0.0"), true,
         {"[0] 2 --> 2", "[1] 1 --> 1", "[2] 0 --> 0", "[3] 0 --> 0", "OldVersion=2.1.0.0"}},
        {"2.0.5.12", REG_SZ, Sz("2.0.5.12"), true,
         {"[0] 2 --> 2", "[1] 0 --> 0", "[2] 5 --> 5", "[3] 12 --> 12", "OldVersion=2.0.5.12"}},
        {"minor 10 is not 1", REG_SZ, Sz("2.10.0.0"), false,
         {"[0] 2 --> 2", "[1] 10 --> 10", "[2] 0 --> 0", "[3] 0 --> 0", "OldVersion=2.10.0.0"}},
        {"3.0.0.0", REG_SZ, Sz("3.0.0.0"), false,
         {"[0] 3 --> 3", "[1] 0 --> 0", "[2] 0 --> 0", "[3] 0 --> 0", "OldVersion=3.0.0.0"}},
        {"1.0.0.0", REG_SZ, Sz("1.0.0.0"), false,
         {"[0] 1 --> 1", "[1] 0 --> 0", "[2] 0 --> 0", "[3] 0 --> 0", "OldVersion=1.0.0.0"}},
        {"bare major reads as 2.0", REG_SZ, Sz("2"), true,
         {"[0] 2 --> 2", "[1]  --> 0", "[2]  --> 0", "[3]  --> 0", "OldVersion=2.0.0.0"}},
        {"two components", REG_SZ, Sz("2.1"), true,
         {"[0] 2 --> 2", "[1] 1 --> 1", "[2]  --> 0", "[3]  --> 0", "OldVersion=2.1.0.0"}},
        {"trailing full stop", REG_SZ, Sz("2.1."), true,
         {"[0] 2 --> 2", "[1] 1 --> 1", "[2]  --> 0", "[3]  --> 0", "OldVersion=2.1.0.0"}},
        {"empty text", REG_SZ, Sz(""), false,
         {"[0]  --> 0", "[1]  --> 0", "[2]  --> 0", "[3]  --> 0", "OldVersion=0.0.0.0"}},
        {"leading numbers of non-numeric components", REG_SZ, Sz("2.1beta.x.-7"), true,
         {"[0] 2 --> 2", "[1] 1beta --> 1", "[2] x --> 0", "[3] -7 --> -7", "OldVersion=2.1.0.-7"}},
        {"a prefix hides the major", REG_SZ, Sz("v2.1.0.0"), false,
         {"[0] v2 --> 0", "[1] 1 --> 1", "[2] 0 --> 0", "[3] 0 --> 0", "OldVersion=0.1.0.0"}},
        {"text after a fourth full stop", REG_SZ, Sz("2.0.1.2.3"), true,
         {"[0] 2 --> 2", "[1] 0 --> 0", "[2] 1 --> 1", "[3] 2 --> 2", "OldVersion=2.0.1.2"}},
        {"127 characters fit", REG_SZ, Sz(zeros127), true,
         {"[0] 2 --> 2", "[1] 1 --> 1", "[2] 0 --> 0", "[3] " + std::string(121, '0') + " --> 0",
          "OldVersion=2.1.0.0"}},
        {"128 characters do not fit", REG_SZ, Sz(zeros128), false,
         {"ERROR: RegQueryValueEx failed (DisplayVersion, err=234)"}},
        {"unterminated binary of 128 bytes", REG_BINARY, binary128, true,
         {"[0] 2 --> 2", "[1] 1 --> 1", "[2] 0 --> 0", "[3] " + std::string(121, '0') + " --> 0",
          "OldVersion=2.1.0.0"}},
        {"unterminated short binary", REG_BINARY, "2.0", true,
         {"[0] 2 --> 2", "[1] 0 --> 0", "[2]  --> 0", "[3]  --> 0", "OldVersion=2.0.0.0"}},
        {"value missing", REG_NONE, "", false, {"ERROR: RegQueryValueEx failed (DisplayVersion, err=2)"}},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        if (c.type == REG_NONE) {
            host::CreateKey(kIs);
        } else {
            host::SetValue(kIs, "DisplayVersion", c.type, c.data);
        }
        EXPECT_EQ(c.affected, Check());

        Lines expected = {"Open registry key - [" + kIs + "]"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        for (const std::string& line : MissingMsi()) expected.push_back(line);
        EXPECT_EQ(expected, LogLines(false));
    }
}

struct EntriesCase {
    const char* what;
    const char* installShield;  // "DisplayVersion" of each entry; nullptr: no entry
    const char* installer;
    bool affected;
    Lines versions;  // the version lines logged, in order
};

TEST_F(VersionCheckTest, EitherEntrySuffices) {
    const EntriesCase cases[] = {
        {"neither", nullptr, nullptr, false, {}},
        {"InstallShield entry alone", "2.1.0.0", nullptr, true, {"OldVersion=2.1.0.0"}},
        {"Windows Installer entry alone", nullptr, "2.1.0.0", true, {"NewVersion=2.1.0.0"}},
        {"1.0 and 2.1", "1.0.0.0", "2.1.0.0", true, {"OldVersion=1.0.0.0", "NewVersion=2.1.0.0"}},
        {"a later entry never clears", "2.0.0.0", "3.0.0.0", true, {"OldVersion=2.0.0.0", "NewVersion=3.0.0.0"}},
        {"both unaffected", "1.0.0.0", "2.2.0.0", false, {"OldVersion=1.0.0.0", "NewVersion=2.2.0.0"}},
    };
    for (const EntriesCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        if (c.installShield) host::SetString(kIs, "DisplayVersion", c.installShield);
        if (c.installer) host::SetString(kMsi, "DisplayVersion", c.installer);
        EXPECT_EQ(c.affected, Check());

        Lines versions;
        Lines errors;
        for (const std::string& line : LogLines(false)) {
            if (line.find("Version=") != std::string::npos) versions.push_back(line);
            if (line.compare(0, 6, "ERROR:") == 0) errors.push_back(line);
        }
        EXPECT_EQ(c.versions, versions);
        Lines expectedErrors;
        if (!c.installShield) expectedErrors.push_back("ERROR: RegOpenKeyEx failed (" + kIs + ", err=2)");
        if (!c.installer) expectedErrors.push_back("ERROR: RegOpenKeyEx failed (" + kMsi + ", err=2)");
        EXPECT_EQ(expectedErrors, errors);
    }
}

TEST_F(VersionCheckTest, FullRunLogsEveryStepInOrder) {
    host::SetString(kMsi, "DisplayVersion", "2.1.3.4");
    EXPECT_TRUE(Check());
    const Lines expected = {
        "-->{CheckDriverVersion}",
        "-->{GetVersionInfo}",
        "-->{GetDisplayVersion}",
        "Open registry key - [" + kIs + "]",
        "ERROR: RegOpenKeyEx failed (" + kIs + ", err=2)",
        "<--{GetDisplayVersion}",
        "<--{GetVersionInfo}",
        "-->{GetVersionInfo}",
        "-->{GetDisplayVersion}",
        "Open registry key - [" + kMsi + "]",
        "<--{GetDisplayVersion}",
        "[0] 2 --> 2",
        "[1] 1 --> 1",
        "[2] 3 --> 3",
        "[3] 4 --> 4",
        "<--{GetVersionInfo}",
        "NewVersion=2.1.3.4",
        "<--{CheckDriverVersion}",
    };
    EXPECT_EQ(expected, LogLines());
}

struct FaultCase {
    const char* what;
    host::Api api;
    DWORD status;
    const char* match;
    int skip;
    bool installerFails;  // which entry the fault hits; that entry holds 2.1, the other 1.0
    std::string line;
};

TEST_F(VersionCheckTest, FailuresMakeThatEntryAbsent) {
    const FaultCase cases[] = {
        {"InstallShield entry not opened", host::Api::RegOpenKeyExA, ERROR_ACCESS_DENIED, "InstallShield_", 0, false,
         "ERROR: RegOpenKeyEx failed (" + kIs + ", err=5)"},
        {"Windows Installer entry not opened", host::Api::RegOpenKeyExA, ERROR_ACCESS_DENIED, "Uninstall\\{", 0, true,
         "ERROR: RegOpenKeyEx failed (" + kMsi + ", err=5)"},
        {"InstallShield value not read", host::Api::RegQueryValueExA, ERROR_ACCESS_DENIED, "", 0, false,
         "ERROR: RegQueryValueEx failed (DisplayVersion, err=5)"},
        {"Windows Installer value not read", host::Api::RegQueryValueExA, 1018, "", 1, true,
         "ERROR: RegQueryValueEx failed (DisplayVersion, err=1018)"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        host::SetString(kIs, "DisplayVersion", c.installerFails ? "1.0.0.0" : "2.1.0.0");
        host::SetString(kMsi, "DisplayVersion", c.installerFails ? "2.1.0.0" : "1.0.0.0");
        host::FaultOptions options;
        options.times = 1;
        options.skip = c.skip;
        options.match = c.match;
        host::FailCall(c.api, c.status, options);
        EXPECT_FALSE(Check());

        Lines lines = LogLines(false);
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), c.line));
        EXPECT_EQ(0, std::count_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.find("=2.1.") != std::string::npos; }));
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), c.installerFails ? "OldVersion=1.0.0.0" : "NewVersion=1.0.0.0"))
            << "the other entry is read all the same";
    }
}

}  // namespace
