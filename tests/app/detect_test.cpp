/*
 * Starts the whole program with -detect_only on a prepared registry and checks its exit code and
 * the single line it prints. The codes are 0 for repaired, 1 for an old version still registered,
 * 2 for a new package that is not registered and 3 for an entry that could not be read. Cases in a
 * loop call `Fresh` first, then plant their values, then call `Run`, whose output is read back
 * through `host`. Later tests cover the account of the last run at the end of the line, the
 * promise to change nothing, and the choice between standard output and console.
 */
#include "app/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/run.h"
#include "fixture.h"
#include "package/package.h"
#include "phase_recorder.h"

namespace {

const std::string kIs = std::string("HKLM\\") + kInstallShieldEntry;
const std::string kMsi = std::string("HKLM\\") + kInstallerEntry;
const std::string kNew = std::string("HKLM\\") + kNewPackageEntry;
const std::string kRecord = std::string("HKLM\\") + kProgramKey;
const std::string kPrefix = "pkgmend detection: ";
const std::string kRepaired =
    kPrefix + "repaired, no old 2.0/2.1 version registered, new package registered in " + kNew;
const std::string kNewMissing = kPrefix + "not repaired, new package not registered in " + kNew + " (32-bit view)";
// Ends each line that is not "repaired" when no outcome is recorded; the repaired line carries no
// account of a run.
const std::string kNoRun = "; no run recorded";

// `shown` is the version as printed, which can differ from the stored text: characters a console
// might act on come out as underscores.
std::string OldFound(const std::string& shown, const std::string& entry) {
    return kPrefix + "not repaired, old version " + shown + " still registered in " + entry;
}

// A "DisplayVersion" as stored: its type and raw bytes; no value at all
// when `present` is false.
struct Stored {
    bool present;
    DWORD type;
    std::string bytes;
};
// SetEntry and Record skip a value that is not present, so the type and bytes here are never used.
const Stored kAbsent = {false, REG_NONE, ""};
// The terminating zero is stored as part of the value, as Windows programs normally write it. Use
// Raw for a value without one or with bytes behind it.
Stored Sz(const std::string& text) { return {true, REG_SZ, text + std::string(1, '\0')}; }
Stored Raw(DWORD type, const std::string& bytes) { return {true, type, bytes}; }

class DetectTest : public MachineTest {
protected:
    // The program started with this tail: its exit code, what it printed.
    int Run(const char* tail, const Phases& phases = kProductPhases) {
        NewProcess();
        // RunSequence takes a writable command line, so the constant text is copied first.
        std::string text = tail;
        return RunSequence(reinterpret_cast<HINSTANCE>(0x400000), &text[0], phases);
    }
    static void SetEntry(const std::string& key, const Stored& value) {
        if (value.present) host::SetValue(key, "DisplayVersion", value.type, value.bytes);
    }
    static void Record(const Stored& outcome, const Stored& run) {
        // Written even when both other values are absent, so "no record" means a key that exists
        // without an outcome, not a missing key.
        host::SetDword(kRecord, "CurrentConfig", 5);
        if (outcome.present) host::SetValue(kRecord, "LastOutcome", outcome.type, outcome.bytes);
        if (run.present) host::SetValue(kRecord, "LastRun", run.type, run.bytes);
    }
};

// The tool's own check decides: every value form reads as a run reads it.
TEST_F(DetectTest, VerdictOfTheChecksOwnReading) {
    struct Case {
        const char* what;
        Stored installShield, installer;
        bool newRegistered;
        int code;
        std::string line;
    };
    // 3 + 124 = 127 characters, 128 bytes with the zero, which is the longest value still read.
    // One more character makes 129 bytes, and the value no longer counts as old.
    const std::string long127 = "2.1" + std::string(124, 'x');
    // Major and minor compare as numbers, so 2.10 is not 2.1, and a bare 2 counts as 2.0.
    // 4294967298 is 2 to the 32nd plus 2, which wraps to 2 in 32 bits, yet the line names
    // InstallShield's entry because that one is judged first. The registry type does not matter,
    // only the bytes up to the first zero, but the whole stored size must fit: "2.1", a zero and
    // 130 more bytes are not read. In the last case \r, \n and & each become an underscore.
    const Case cases[] = {
        {"nothing old, new package", kAbsent, kAbsent, true, 0, kRepaired},
        {"nothing old, no new package", kAbsent, kAbsent, false, 2, kNewMissing + kNoRun},
        {"old InstallShield entry", Sz("2.1.0.0"), kAbsent, true, 1, OldFound("2.1.0.0", kIs) + kNoRun},
        {"both old: InstallShield's first", Sz("2.0.0.0"), Sz("2.1.0.0"), true, 1, OldFound("2.0.0.0", kIs) + kNoRun},
        {"old installer entry", Sz("1.0"), Sz("2.0.5.12"), false, 1, OldFound("2.0.5.12", kMsi) + kNoRun},
        {"2.10 is not 2.1", Sz("2.10.0.0"), Sz("2.2"), true, 0, kRepaired},
        {"leading blank", Sz(" 2.1"), kAbsent, true, 0, kRepaired},
        {"bare 2, wrapped major", Sz("2"), Sz("4294967298.1"), true, 1, OldFound("2", kIs) + kNoRun},
        {"binary up to its zero", Raw(REG_BINARY, std::string("2.1\0", 4)), kAbsent, true, 1,
         OldFound("2.1", kIs) + kNoRun},
        {"a DWORD's bytes", Raw(REG_DWORD, std::string("2.1\0", 4)), kAbsent, true, 1, OldFound("2.1", kIs) + kNoRun},
        {"a QWORD's bytes", kAbsent, Raw(REG_QWORD, std::string("2.0\0\0\0\0\0", 8)), true, 1,
         OldFound("2.0", kMsi) + kNoRun},
        {"odd length", Raw(REG_SZ, "2.1"), kAbsent, true, 1, OldFound("2.1", kIs) + kNoRun},
        {"127 characters are read", Sz(long127), kAbsent, true, 1, OldFound(long127, kIs) + kNoRun},
        {"128 are not", Sz(long127 + "x"), kAbsent, true, 0, kRepaired},
        {"a zero then more than the buffer", Raw(REG_SZ, std::string("2.1\0", 4) + std::string(130, 'x')), kAbsent,
         true, 0, kRepaired},
        {"shown without what a console would act on", Sz("2.1\r\n&echo x"), kAbsent, true, 1,
         OldFound("2.1___echo x", kIs) + kNoRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        SetEntry(kIs, c.installShield);
        SetEntry(kMsi, c.installer);
        if (c.newRegistered) host::SetString(kNew, "DisplayVersion", "3.0.0.0");
        EXPECT_EQ(c.code, Run("-detect_only"));
        EXPECT_EQ(c.line + "\r\n", host::Stdout());
    }
}

// An entry that cannot be read is no verdict, unless the other one is old.
TEST_F(DetectTest, AnEntryThatCannotBeReadIsNotJudged) {
    const std::string unjudged = kPrefix + "cannot judge the DisplayVersion in " + kIs + " as pkgmend reads it" + kNoRun;
    for (host::Api api : {host::Api::RegOpenKeyExA, host::Api::RegQueryValueExA}) {
        Fresh();
        // 3.0 is not old and the new package is registered, so without the failure the verdict
        // would be 0. Code 3 can only come from the entry that could not be read.
        host::SetString(kIs, "DisplayVersion", "3.0");
        host::SetString(kNew, "DisplayVersion", "3.0.0.0");
        // An open is matched by its key name, a query by its value name. InstallShield's entry is
        // read first, so failing one call hits that entry and leaves the later reads of
        // DisplayVersion intact.
        host::FailCall(api, ERROR_ACCESS_DENIED,
                       {.times = 1, .match = api == host::Api::RegOpenKeyExA ? "InstallShield_" : "DisplayVersion"});
        EXPECT_EQ(3, Run("-detect_only"));
        EXPECT_EQ(unjudged + "\r\n", host::Stdout());
    }
    // An old version found in the other entry settles the verdict, so the unreadable one no longer
    // matters and the code is 1, not 3.
    Fresh();
    host::SetString(kMsi, "DisplayVersion", "2.1");
    host::FailCall(host::Api::RegOpenKeyExA, ERROR_ACCESS_DENIED, {.match = "InstallShield_"});
    EXPECT_EQ(1, Run("-detect_only"));
    EXPECT_EQ(OldFound("2.1", kMsi) + kNoRun + "\r\n", host::Stdout());
}

// The end of the line: what the outcome record says of the last run, only
// in the words and the form pkgmend writes.
TEST_F(DetectTest, AccountOfTheLastRun) {
    // The seconds are checked as part of the form but not shown: 21:04:05Z is printed as 21:04Z.
    const Stored when = Sz("2026-12-18T21:04:05Z");
    // The word as stored, then the phrase printed for it. The line gives both, with the stored
    // word in brackets.
    const char* const words[][2] = {
        {"repaired", "repaired the machine"},
        {"installed", "installed the new package"},
        {"removed", "removed the old package"},
        {"nothing-to-do", "found nothing to do"},
        {"restart-needed", "needs a restart to finish"},
        {"no-setup", "found no setup"},
        {"setup-failed", "saw the setup fail"},
        {"removal-failed", "saw the removal fail"},
        {"busy", "found Windows Installer busy"},
        {"old-package-installed", "found the old package still installed"},
        {"started", "did not finish"},
    };
    struct Case {
        std::string what;
        Stored outcome, run;
        std::string tail;
    };
    std::vector<Case> cases;
    for (const auto& word : words)
        cases.push_back({word[0], Sz(word[0]), when,
                         std::string("; the last run, 2026-12-18T21:04Z, ") + word[1] + " (" + word[0] + ")"});
    const std::string unknown = "; the last run's outcome is not one this rule knows";
    const std::string noSetup = "; the last run found no setup (no-setup)";
    // A time that is missing or malformed is left out and the outcome still reported; an outcome
    // that is not an exact known word, or not a REG_SZ, gives `unknown` and no time at all. A
    // missing terminating zero is accepted. The full-width digit is split into two literals
    // because a hex escape would otherwise take in the digits 026 as well.
    cases.insert(cases.end(), {
        {"no record", kAbsent, kAbsent, kNoRun},
        {"a time alone", kAbsent, when, kNoRun},
        {"no time", Sz("no-setup"), kAbsent, noSetup},
        {"a time of another form", Sz("no-setup"), Sz("2026-12-18 21:04:05"), noSetup},
        {"a time with more after it", Sz("no-setup"), Sz("2026-12-18T21:04:05Z&echo x"), noSetup},
        {"a full-width digit", Sz("no-setup"), Sz("\xef\xbc\x92" "026-12-18T21:04:05Z"), noSetup},
        {"a time of another type", Sz("no-setup"), Raw(REG_EXPAND_SZ, "2026-12-18T21:04:05Z"), noSetup},
        {"a word pkgmend does not write", Sz("exploded"), when, unknown},
        {"a non-breaking hyphen", Sz("no\xe2\x80\x91setup"), when, unknown},
        {"capitals", Sz("NO-SETUP"), when, unknown},
        {"another type", Raw(REG_EXPAND_SZ, std::string("no-setup\0", 9)), kAbsent, unknown},
        {"a word with more after it", Sz("no-setup\"&echo x&\""), kAbsent, unknown},
        {"longer than any word", Sz(std::string(200, 'x')), kAbsent, unknown},
        {"unterminated", Raw(REG_SZ, "busy"), kAbsent, "; the last run found Windows Installer busy (busy)"},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Record(c.outcome, c.run);
        // Neither package is registered here, so the code stays 2 even when the record says
        // "repaired": the record adds to the line but has no part in the verdict.
        EXPECT_EQ(2, Run("-detect_only"));
        EXPECT_EQ(kNewMissing + c.tail + "\r\n", host::Stdout());
    }
}

// Reading only: no lock, no snapshot, no record, no log unless asked, and
// the detection code whatever -msi_exit_code says.
TEST_F(DetectTest, ChangesNothingAndEndsWithItsCode) {
    host::SetString(kIs, "DisplayVersion", "2.1.0.0");
    Record(Sz("setup-failed"), Sz("2026-12-18T21:04:05Z"));
    const std::string registry = host::DumpRegistry();
    const std::string files = host::DumpTree();
    PhaseRecorder::Reset({});
    // The recorder stands in for the phases, so an empty call list shows that -install_only
    // started none of them. The next run adds to the same list, which is why it must hold exactly
    // the two logging calls.
    EXPECT_EQ(1, Run("-detect_only -msi_exit_code -install_only", PhaseRecorder::kPhases));
    EXPECT_EQ(std::vector<std::string>{}, PhaseRecorder::calls);
    EXPECT_EQ(1, Run("-detect_only -enable_logging -uninstall_only", PhaseRecorder::kPhases));
    EXPECT_EQ((std::vector<std::string>{"EnableLogging", "CloseLogFile"}), PhaseRecorder::calls);
    // Now with the product's own phases, so the comparisons below cover the real code. They come
    // before the run with -enable_logging further down, which does write a log.
    EXPECT_EQ(1, Run("-detect_only -msi_exit_code"));
    EXPECT_EQ(registry, host::DumpRegistry());
    EXPECT_EQ(files, host::DumpTree());
    EXPECT_EQ(0, host::CallCount(host::Api::CreateMutexW));
    EXPECT_EQ(0, host::OpenHandles());

    // Asked for, the log holds the check's reading; the line ends the output.
    EXPECT_EQ(1, Run("-enable_logging -detect_only"));
    Lines log = LogLines(false);
    // The log names the key without its root, so the five characters of "HKLM\" are cut off.
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "Open registry key - [" + kIs.substr(5) + "]"));
    const std::string expected =
        LogText() + OldFound("2.1.0.0", kIs) + "; the last run, 2026-12-18T21:04Z, saw the setup fail (setup-failed)\r\n";
    const std::string& out = host::Stdout();
    // Only the end of the output is compared. Without this check a shorter output would make the
    // subtraction wrap around and substr throw.
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(expected, out.substr(out.size() - expected.size()));
}

// The line goes where someone reads it, once.
TEST_F(DetectTest, StandardOutputOrElseTheConsoleItWasStartedFrom) {
    const std::string line = kNewMissing + kNoRun + "\r\n";
    struct Case {
        const char* what;
        bool stdoutAvailable, parentConsole;
        std::string out, console;
    };
    // Standard output wins whenever it is available, and the line must not appear in both places.
    // With neither, nothing is shown, but the exit code still carries the verdict.
    const Case cases[] = {
        {"redirected, from a console", true, true, line, ""},
        {"redirected, no console", true, false, line, ""},
        {"from a console, not redirected", false, true, "", line},
        {"neither", false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        host::SetStdoutAvailable(c.stdoutAvailable);
        host::SetParentConsole(c.parentConsole);
        EXPECT_EQ(2, Run("-detect_only"));
        EXPECT_EQ(c.out, host::Stdout());
        EXPECT_EQ(c.console, host::ConsoleText());
        EXPECT_EQ(0, host::OpenHandles());
    }
    // A standard output that refuses the write: the console takes it.
    Fresh();
    host::SetParentConsole(true);
    // Only one write fails, as on a handle that exists but is not usable. The fallback must
    // therefore react to the failed write, not just to a missing handle.
    host::FailCall(host::Api::WriteFile, ERROR_INVALID_HANDLE, {.times = 1});
    EXPECT_EQ(2, Run("-detect_only"));
    EXPECT_EQ(line, host::ConsoleText());
}

}  // namespace
