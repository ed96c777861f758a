/*
 * Runs GetCurrentConfig against a simulated Windows machine and checks the bit mask it logs and
 * stores as CurrentConfig, one bit per deviation from the defaults. Most tests walk a table: each
 * row gets a new machine, then its own registry text, files or injected failure, then one
 * snapshot, and last the log and the stored value are compared. The machine state, the log and the
 * list of host calls are shared through the host and fixture helpers, so a row must rebuild the
 * machine before it changes anything. CheckDriverVersion has to run before GetCurrentConfig, which
 * takes the package it found.
 */
#include "inspect/config_snapshot.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "package/package.h"

namespace {


// The log names the probed files by full path, so these strings must match what the code builds
// from ProgramFiles, character for character.
const std::string kFolder = "C:\\Program Files (x86)\\Talvery Electronics\\Portavia\\Application\\";
const std::string kUtility = kFolder + "hcx3utl.exe";
const std::string kMonitor = kFolder + "hcx3mon.exe";
const std::string kHub = "SYSTEM\\CurrentControlSet\\Services\\hcx3hub\\Parameters";
const std::string kController = "SYSTEM\\CurrentControlSet\\Services\\hcx3xhc\\Parameters";

// Gives a complete section of registry text. The newline at the end lets a row join Hub and
// Controller text with a plus; several values inside one section need their own line breaks
// between them.
std::string Hub(const std::string& values) { return "[HKEY_LOCAL_MACHINE\\" + kHub + "]\n" + values + "\n"; }
std::string Controller(const std::string& values) {
    return "[HKEY_LOCAL_MACHINE\\" + kController + "]\n" + values + "\n";
}

// The value an earlier run stored (a bit no run sets, so a rewrite shows).
const std::string kEarlierSnapshot = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Talvery Electronics\\pkgmend]\n"
                                     "\"CurrentConfig\"=dword:00000080\n";
// Must stay equal to the dword in the text above. The rows where storing fails expect to read
// exactly this value back, which shows that the old snapshot was left alone.
const DWORD kEarlierValue = 0x80;


// Compares whole lines, so an expected text must carry the "ERROR: " prefix exactly when the log
// does. Callers ask for a count of 1, which catches a line logged twice as well as one left out.
int Count(const Lines& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Upper case hex without padding: 0x1F gives "CurrentConfig=0x1F" and 0 gives "CurrentConfig=0x0".
std::string SnapshotLine(DWORD mask) {
    char text[32];
    snprintf(text, sizeof text, "CurrentConfig=0x%X", static_cast<unsigned>(mask));
    return text;
}

// Fixture for one snapshot on one machine. The order within a row is Fresh, then any extra change
// or fault, then Snapshot, then the checks on LogLines and ExpectStored; Fresh after a change
// would undo it.
class ConfigSnapshotTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        StartLog();
    }
    void TearDown() override {
        // Faults go first, so that none is still in force while the base class tears down.
        host::ClearFaults();
        MachineTest::TearDown();
    }
    // A new machine for the next row: the clean installation with the
    // companion programs as asked, then the row's own registry text.
    static void Fresh(bool utility, bool monitor, const std::string& reg) {
        // A table test runs many rows inside one SetUp, so each row has to rebuild the machine
        // itself or it would see the files and values of the row before.
        MachineTest::Fresh();
        StartLog();
        if (utility) host::AddFile(kUtility, "MZ");
        if (monitor) host::AddFile(kMonitor, "MZ");
        // The parameters as the Wine suite writes them, every one at its default.
        ImportFixture("installed_state/driver_parameters.reg",
                      {{"SSLINKTIMEOUTMODE", "dword:00000001"}, {"PMUTLENABLE", "dword:00000001"},
                       {"SELECTIVESUSPENDMODE", "dword:00000001"}, {"DISABLESSLINKPM", "dword:00000000"}});
        // Imported last, so a row's values replace the defaults from the fixture file. The earlier
        // snapshot stands before the row's text for the same reason: a row that starts with a
        // delete section for the program's key removes that snapshot again.
        host::ImportReg(kEarlierSnapshot + reg);
    }
    // Takes the snapshot as a run does, after the check found the old
    // package whole (its Windows Installer entry at 2.1); afterwards no key
    // or file may be open. The log holds the snapshot's lines only.
    static void Snapshot() {
        // Gives the version check a package to find. A test that is about the uninstall entries
        // themselves can't use this helper, since it would overwrite the row's own Windows
        // Installer entry.
        host::SetString(kInstallerEntry, "DisplayVersion", "2.1.0.0");
        NewProcess();
        RegisteredPackage found;
        EXPECT_TRUE(CheckDriverVersion(&found));
        // Started again after the check, so that the lines the check logs don't count in the
        // comparisons.
        StartLog();
        GetCurrentConfig(found);
        // Closed before the handles are counted, so the log itself can't be taken for a leak.
        CloseLogFile();
        EXPECT_EQ(0, host::OpenHandles()) << "a key or file was left open";
        ExpectTraceNested(LogLines());
    }
    // What is stored, 0 included: a snapshot of 0 is a snapshot too.
    static void ExpectStored(DWORD expected) {
        // The value must be a REG_DWORD of exactly 4 bytes; the size is asserted before memcpy
        // reads them. A failed ASSERT leaves only this helper, so the calling test goes on to its
        // next row.
        host::RegValue value;
        ASSERT_TRUE(host::GetValue(kProgramKey, kCurrentConfigValue, &value));
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), value.type);
        ASSERT_EQ(4u, value.data.size());
        DWORD stored = 0;
        memcpy(&stored, value.data.data(), 4);
        EXPECT_EQ(expected, stored);
    }
};

// One row is one machine and the single mask expected from it, both in the log and in the
// registry.
struct BitCase {
    const char* what;
    bool utility;
    bool monitor;
    std::string reg;  // on top of the clean machine
    // For state that registry text can't express, such as a file held open or an unset variable.
    // It runs after Fresh and before Snapshot; nullptr means nothing to do.
    std::function<void()> change;
    DWORD mask;
    std::string line;  // a line that must be logged once ("" for none)
};

// Changes one source at a time, then some together, to show that the bits are independent and are
// joined with OR. Both sources of 0x04 set at once still give 0x04, and a missing monitor (0x02)
// with SelectiveSuspendMode 0 (0x10) gives 0x12.
TEST_F(ConfigSnapshotTest, EachSourceSetsItsBit) {
    // The two rows with 2-byte values check that nothing of the value read before shows through.
    // After SSLinkTimeoutMode=0xFFFF0000, the bytes 34 12 must read as 0x1234, which is 4660, and
    // not as 0xFFFF1234. After 0x00010000, two zero bytes must read as 0 and set the bit, not as
    // 65536. A value of 8 bytes fails with 234 (more data), and its bit stays clear although all
    // its bytes are zero.
    const BitCase cases[] = {
        {"nothing deviates", true, true, "", nullptr, 0, ""},
        {"utility missing", false, true, "", nullptr, CFG_NO_UTILITY, "Utility program not installed"},
        {"monitor missing", true, false, "", nullptr, CFG_NO_MONITOR, "Monitor program not installed"},
        {"utility held open without read sharing", true, true, "",
         [] { host::HoldOpen(kUtility, GENERIC_READ, 0); }, CFG_NO_UTILITY, "Utility program not installed"},
        {"utility held open by a reader that shares", true, true, "",
         [] { host::HoldOpen(kUtility, GENERIC_READ, FILE_SHARE_READ); }, 0, "Utility program installed"},
        {"SSLinkTimeoutMode 0", true, true, Hub("\"SSLinkTimeoutMode\"=dword:00000000"), nullptr, CFG_U1U2_DISABLE,
         "SSLinkTimeoutMode=0"},
        {"DisableSSLinkPM 1", true, true, Controller("\"DisableSSLinkPM\"=dword:00000001"), nullptr,
         CFG_U1U2_DISABLE, "DisableSSLinkPM=1"},
        {"DisableSSLinkPM other than 1", true, true, Controller("\"DisableSSLinkPM\"=dword:00000002"), nullptr,
         CFG_U1U2_DISABLE, "DisableSSLinkPM=2"},
        {"both sources of 0x04", true, true,
         Hub("\"SSLinkTimeoutMode\"=dword:00000000") + Controller("\"DisableSSLinkPM\"=dword:00000001"), nullptr,
         CFG_U1U2_DISABLE, ""},
        {"PMUtlEnable 0", true, true, Hub("\"PMUtlEnable\"=dword:00000000"), nullptr, CFG_U1U2_UTL_DISABLE,
         "PMUtlEnable=0"},
        {"SelectiveSuspendMode 0", true, true, Hub("\"SelectiveSuspendMode\"=dword:00000000"), nullptr,
         CFG_SET_SELSUS_MODE1, "SelectiveSuspendMode=0"},
        {"monitor missing and SelectiveSuspendMode 0", true, false, Hub("\"SelectiveSuspendMode\"=dword:00000000"),
         nullptr, 0x12, ""},
        {"hub key missing, DisableSSLinkPM 1", true, true,
         "[-HKEY_LOCAL_MACHINE\\" + kHub + "]\n" + Controller("\"DisableSSLinkPM\"=dword:00000001"), nullptr,
         CFG_U1U2_DISABLE, "ERROR: RegOpenKeyEx failed (" + kHub + ", err=2)"},
        {"controller key missing, SSLinkTimeoutMode 0", true, true,
         "[-HKEY_LOCAL_MACHINE\\" + kController + "]\n" + Hub("\"SSLinkTimeoutMode\"=dword:00000000"), nullptr,
         CFG_U1U2_DISABLE, "ERROR: RegOpenKeyEx failed (" + kController + ", err=2)"},
        {"everything deviates", false, false,
         Hub("\"SSLinkTimeoutMode\"=dword:00000000\n\"PMUtlEnable\"=dword:00000000\n"
             "\"SelectiveSuspendMode\"=dword:00000000") +
             Controller("\"DisableSSLinkPM\"=dword:00000001"),
         nullptr, 0x1F, "CurrentConfig=0x1F"},
        {"parameter of 8 bytes", true, true, Hub("\"SelectiveSuspendMode\"=hex(b):00,00,00,00,00,00,00,00"),
         nullptr, 0, "ERROR: RegQueryValueEx failed (SelectiveSuspendMode) (err=234)"},
        {"parameter of 2 bytes reads as its bytes", true, true,
         Hub("\"SSLinkTimeoutMode\"=dword:ffff0000\n\"PMUtlEnable\"=hex:34,12"), nullptr, 0, "PMUtlEnable=4660"},
        {"2 zero bytes after a larger value", true, true,
         Hub("\"SSLinkTimeoutMode\"=dword:00010000\n\"PMUtlEnable\"=hex:00,00"), nullptr, CFG_U1U2_UTL_DISABLE,
         "PMUtlEnable=0"},
        {"ProgramFiles unset: programs count as installed", false, false, "",
         [] { host::UnsetEnv("ProgramFiles"); }, 0, "ERROR: GetEnvironmentVariable failed (err=203)"},
    };
    for (const BitCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A program counts as installed only if it can be opened for reading, hence the rows that
        // hold it open with and without sharing. If ProgramFiles can't be read there is no path to
        // try, and both program bits stay clear even though neither file exists. A missing service
        // key costs only its own values: the other key is still read and can still set 0x04.
        Fresh(c.utility, c.monitor, c.reg);
        if (c.change) c.change();
        Snapshot();

        Lines lines = LogLines(false);
        // The logged mask and the stored mask are checked apart, since either could be wrong while
        // the other is right.
        EXPECT_EQ(1, Count(lines, SnapshotLine(c.mask)));
        if (!c.line.empty()) EXPECT_EQ(1, Count(lines, c.line));
        ExpectStored(c.mask);
    }
}

// Pins the complete log, trace lines included, so a step that is added, dropped or moved shows
// here. It works on the machine from SetUp without Fresh, so the default parameters are not
// imported and PMUtlEnable is absent.
TEST_F(ConfigSnapshotTest, FullRunLogsEveryStepInOrder) {
    host::AddFile(kUtility, "MZ");
    host::ImportReg(Hub("\"SSLinkTimeoutMode\"=dword:00000000\n\"SelectiveSuspendMode\"=dword:00000001") +
                    Controller("\"DisableSSLinkPM\"=dword:00000001"));
    Snapshot();
    // The absent PMUtlEnable is logged with err=2 but without the "ERROR: " prefix, and sets no
    // bit. The mask is 0x02 for the missing monitor plus 0x04, which SSLinkTimeoutMode=0 and
    // DisableSSLinkPM=1 both ask for: 0x6.
    const Lines expected = {
        "-->{GetCurrentConfig}",
        "Open file - [" + kUtility + "]",
        "Utility program installed",
        "Open file - [" + kMonitor + "]",
        "Monitor program not installed",
        "SSLinkTimeoutMode=0",
        "RegQueryValueEx failed (PMUtlEnable) (err=2)",
        "SelectiveSuspendMode=1",
        "DisableSSLinkPM=1",
        "CurrentConfig=0x6",
        "<--{GetCurrentConfig}",
    };
    EXPECT_EQ(expected, LogLines());
    ExpectStored(0x06);
}

// An earlier mask never stays in effect: 0 is written over it, whatever
// else the program's key holds.
TEST_F(ConfigSnapshotTest, MaskZeroReplacesAnEarlierMask) {
    for (bool keyExisted : {false, true}) {
        SCOPED_TRACE(keyExisted ? "earlier mask, key with a subkey" : "no key yet");
        // The delete section follows the earlier snapshot in the same import, so in the first pass
        // the key is gone when the snapshot starts and has to be created. In the second pass the
        // key holds 0x80 from Fresh.
        Fresh(true, true, keyExisted ? "" : "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Talvery Electronics\\pkgmend]\n");
        if (keyExisted) host::CreateKey(std::string(kProgramKey) + "\\Subkey");
        Snapshot();
        const Lines expected = {
            "Open file - [" + kUtility + "]",
            "Utility program installed",
            "Open file - [" + kMonitor + "]",
            "Monitor program installed",
            "SSLinkTimeoutMode=1",
            "PMUtlEnable=1",
            "SelectiveSuspendMode=1",
            "DisableSSLinkPM=0",
            "CurrentConfig=0x0",
        };
        // Called with false, LogLines leaves out the enter and leave trace lines, which is why
        // they are not in this list.
        EXPECT_EQ(expected, LogLines(false));
        ExpectStored(0);
        EXPECT_TRUE(host::KeyExists("SOFTWARE\\Talvery Electronics"));
        // The subkey must survive: the new mask is written into the existing key, not into one
        // that was deleted and made again. The count of RegDeleteKeyA calls below checks the same
        // from the side of the calls.
        EXPECT_EQ(keyExisted, host::KeyExists(std::string(kProgramKey) + "\\Subkey"));
        EXPECT_EQ(0, host::CallCount(host::Api::RegDeleteKeyA));
    }
}

// The journal beside the stored value says whether a removal of ours began
// after that snapshot: only then does the snapshot stand, since what is
// left of a package being removed (companions and parameters gone) is no
// one's choice. Whatever the uninstall entries say, a snapshot without
// such a journal is taken anew: a package registered only in its
// InstallShield entry on a machine repaired long ago has choices of its own.
TEST_F(ConfigSnapshotTest, StoredSnapshotIsKeptOnlyWhenTheJournalSaysARemovalBegan) {
    // Each row picks its numbers so that keeping and retaking give different results. A whole
    // package would be retaken as 0 and a half removed one as 0x1F, while the stored values are
    // 0x4 or, for a half removed package, 0x0.
    struct Case {
        const char* what;
        const char* stored;   // registry text of the program's key ("" for none)
        const char* installShield;  // "DisplayVersion" of each entry, nullptr for no entry
        const char* installer;
        bool packageWhole;    // companions present, parameters in place
        DWORD expected;       // CurrentConfig afterwards
        // Chooses the log to expect: the single "kept" line, or a normal snapshot with its mask
        // line.
        bool kept;
    };
    // Step 1 keeps the snapshot whether or not the Windows Installer entry is there. Steps 2 and 3
    // keep it only while that entry is gone; with an old version back in it, the snapshot is taken
    // anew. Steps 0 and 4 mean that no removal is under way. A missing or unreadable CurrentConfig
    // is taken anew even at step 1, as there is nothing to keep.
    const Case cases[] = {
        {"removal began: Windows Installer's step", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:00000001",
         "2.1.0.0", nullptr, false, 0x4, true},
        {"the same with a snapshot of 0", "\"CurrentConfig\"=dword:00000000\n\"RemovalStep\"=dword:00000001", "2.1.0.0",
         nullptr, false, 0x0, true},
        {"removal began, package still whole", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:00000001",
         "2.1.0.0", "2.1.0.0", true, 0x4, true},
        {"removal at the entry's step", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:00000002", "2.1.0.0",
         nullptr, false, 0x4, true},
        {"removal at the folder's step", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:00000003", "2.1.0.0",
         nullptr, false, 0x4, true},
        {"the entry's step of a removal that said 3010", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:00000006",
         "2.1.0.0", nullptr, false, 0x4, true},
        {"its folder's step", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:00000007", "2.1.0.0", nullptr,
         false, 0x4, true},
        // Past Windows Installer's step its entry is gone for certain: back
        // at an old version, the package was installed again.
        {"removal at the folder's step, installed again since",
         "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:00000003", "2.1.0.0", "2.1.0.0", true, 0x0, false},
        {"removal at the entry's step, installed again since",
         "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:00000002", nullptr, "2.0.5.12", true, 0x0, false},
        {"InstallShield entry only, snapshot of an earlier repair, no journal", "\"CurrentConfig\"=dword:0000001f",
         "2.1.0.0", nullptr, true, 0x0, false},
        {"installed again after a repair: journal done", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:00000000",
         "2.1.0.0", "2.1.0.0", true, 0x0, false},
        {"installed again, Windows Installer entry only", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:00000000",
         nullptr, "2.0.5.12", true, 0x0, false},
        {"stopped after the snapshot, before the journal", "\"CurrentConfig\"=dword:00000004", "2.1.0.0", "2.1.0.0",
         false, 0x1F, false},
        {"removal began but no snapshot stored", "\"RemovalStep\"=dword:00000001", "2.1.0.0", nullptr, false, 0x1F,
         false},
        {"stored value unreadable", "\"CurrentConfig\"=hex(b):04,00,00,00,00,00,00,00\n\"RemovalStep\"=dword:00000001",
         "2.1.0.0", nullptr, false, 0x1F, false},
        // Any journal but a DWORD 0 says a removal began, on a package that
        // msiexec left half removed (its Windows Installer entry still old).
        {"journal of another type", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=\"1\"", "2.1.0.0", "2.1.0.0",
         false, 0x4, true},
        {"journal of a value never written", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:00000005",
         "2.1.0.0", "2.1.0.0", false, 0x4, true},
        {"journal at all ones", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:ffffffff", "2.1.0.0",
         "2.1.0.0", false, 0x4, true},
        {"journal of four zero bytes, not a DWORD",
         "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=hex:00,00,00,00", "2.1.0.0", "2.1.0.0", false, 0x4, true},
        {"journal of eight zero bytes", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=hex(b):00,00,00,00,00,00,00,00",
         "2.1.0.0", "2.1.0.0", false, 0x4, true},
        // Done apart from the restart: a package found now was installed since.
        {"removal done, waiting for the restart", "\"CurrentConfig\"=dword:00000004\n\"RemovalStep\"=dword:00000004",
         "2.1.0.0", "2.1.0.0", true, 0x0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key is deleted first to drop the 0x80 that Fresh stores; otherwise the row without a
        // stored snapshot would still find one. The companion programs are present exactly when
        // the package is whole.
        Fresh(c.packageWhole, c.packageWhole,
              "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Talvery Electronics\\pkgmend]\n" +
                  std::string(*c.stored ? "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Talvery Electronics\\pkgmend]\n" : "") +
                  c.stored + "\n");
        // The controller key keeps its default here, yet a retake still gives 0x1F:
        // SSLinkTimeoutMode=0 alone sets 0x04, and the two missing programs supply their own bits.
        if (!c.packageWhole) {
            // Gone with the package: every parameter reads as a deviation.
            host::ImportReg(Hub("\"SSLinkTimeoutMode\"=dword:00000000\n\"PMUtlEnable\"=dword:00000000\n"
                                "\"SelectiveSuspendMode\"=dword:00000000"));
        }
        if (c.installShield) host::SetString(kInstallShieldEntry, "DisplayVersion", c.installShield);
        if (c.installer) host::SetString(kInstallerEntry, "DisplayVersion", c.installer);
        NewProcess();
        RegisteredPackage found;
        ASSERT_TRUE(CheckDriverVersion(&found));
        StartLog();
        // Returns true in both outcomes, so the result doesn't tell a kept snapshot from a new
        // one; the log does.
        EXPECT_TRUE(GetCurrentConfig(found));
        CloseLogFile();

        Lines lines = LogLines(false);
        if (c.kept) {
            char line[100];
            host::RegValue step;
            ASSERT_TRUE(host::GetValue(kProgramKey, kRemovalStepValue, &step));
            // A value this program does not write is logged as the first step.
            const std::string written = {0, 1, 2, 3, 4, 6, 7};
            // Works out the step number the log must show. A DWORD of 6 is logged as 6, while 5,
            // 0xFFFFFFFF, a string and binary zeros are all logged as 1. The type and size are
            // tested before the bytes, so a shorter value is never indexed past its end. The list
            // of written values contains a zero byte, which is why it is built from single
            // characters and not from a C string.
            unsigned logged = step.type == REG_DWORD && step.data.size() == 4 &&
                                      written.find(step.data[0]) != std::string::npos && !step.data[1]
                                  ? static_cast<unsigned char>(step.data[0])
                                  : 1u;
            snprintf(line, sizeof line, "CurrentConfig=0x%X kept: an earlier run began the removal (RemovalStep=%u)",
                     static_cast<unsigned>(c.expected), logged);
            // The kept line must be the whole log, so no parameter or program line may come with
            // it.
            EXPECT_EQ(Lines{line}, lines);
            // Both program names and both service keys contain "hcx3", so one search covers file
            // probes and registry reads alike.
            EXPECT_EQ(0, std::count_if(host::CallLog().begin(), host::CallLog().end(),
                                       [](const std::string& call) { return call.find("hcx3") != std::string::npos; }))
                << "nothing is probed";
            // Writing the same number again would pass ExpectStored, so the call itself is looked
            // for.
            EXPECT_EQ(0, std::count(host::CallLog().begin(), host::CallLog().end(), "RegSetValueExA CurrentConfig"));
        } else {
            EXPECT_EQ(1, Count(lines, SnapshotLine(c.expected)));
        }
        ExpectStored(c.expected);
        EXPECT_EQ(0, host::OpenHandles());
    }
}

// The application folder and the program names take 53 characters, so a
// value of 206 is the longest whose program paths fit 259 characters.
TEST_F(ConfigSnapshotTest, ProgramFilesTooLongIsNeverProbedCut) {
    struct Case {
        size_t length;
        bool probed;
    };
    const Case cases[] = {{206, true}, {207, false}, {259, false}, {260, false}, {400, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Fresh(false, false, "");
        // "C:\" takes 3 characters, so the filler brings the value to exactly the length of the
        // row.
        std::string programFiles = "C:\\" + std::string(c.length - 3, 'p');
        host::SetEnv("ProgramFiles", programFiles);
        std::string folder = programFiles + "\\Talvery Electronics\\Portavia\\Application\\";
        // Only the utility exists, at every length. A real probe therefore ends in CFG_NO_MONITOR,
        // and a run that doesn't probe ends in 0, so the stored mask tells the two apart.
        host::AddFile(folder + "hcx3utl.exe", "MZ");
        Snapshot();

        Lines probes;
        for (const std::string& call : host::CallLog()) {
            // The prefix, 12 characters with its space, picks out file opens, and the name leaves
            // out opens of other files such as the log.
            if (call.compare(0, 12, "CreateFileW ") == 0 && call.find("hcx3") != std::string::npos) probes.push_back(call);
        }
        if (c.probed) {
            // The log line of so long a path is cut; the probe itself is not.
            EXPECT_EQ(Lines({"CreateFileW " + folder + "hcx3utl.exe", "CreateFileW " + folder + "hcx3mon.exe"}),
                      probes);
            EXPECT_EQ(1, Count(LogLines(false), "Utility program installed"));
            ExpectStored(CFG_NO_MONITOR);
        } else {
            EXPECT_EQ(Lines(), probes);
            EXPECT_EQ(1, Count(LogLines(false), "ERROR: GetEnvironmentVariable failed (err=122)"));
            ExpectStored(0);
        }
    }
}

// One injected failure, with the source behind it set to deviate. If the failing read were taken
// as a success, the bit would show in the mask.
struct FaultCase {
    const char* what;
    host::Api api;
    DWORD status;
    // Narrows the fault to calls that concern this name; an empty text is used where the function
    // alone is enough.
    const char* match;
    bool programs;    // companion programs present
    std::string reg;  // makes the faulted source deviate
    DWORD mask;
    // Differs from mask only in the two rows where storing fails: the mask is still worked out and
    // logged, but the registry keeps kEarlierValue.
    DWORD stored;
    std::string line;
};

// A parameter or key that can't be read leaves its bits clear. The two program rows differ: a file
// that is there but can't be opened counts as not installed, so access denied and a sharing
// violation both set the bit.
TEST_F(ConfigSnapshotTest, FailuresAreLoggedAndLeaveTheirBitsClear) {
    // All three hub values deviate, so a mask of 0 shows that failing to open the key skips every
    // one of them.
    const std::string hubZero = Hub("\"SSLinkTimeoutMode\"=dword:00000000\n\"PMUtlEnable\"=dword:00000000\n"
                                    "\"SelectiveSuspendMode\"=dword:00000000");
    const FaultCase cases[] = {
        {"environment", host::Api::GetEnvironmentVariableW, 8, "ProgramFiles", false, "", 0, 0,
         "ERROR: GetEnvironmentVariable failed (err=8)"},
        {"utility denied", host::Api::CreateFileW, ERROR_ACCESS_DENIED, "hcx3utl", true, "", CFG_NO_UTILITY,
         CFG_NO_UTILITY, "Utility program not installed"},
        {"monitor in use", host::Api::CreateFileW, ERROR_SHARING_VIOLATION, "hcx3mon", true, "", CFG_NO_MONITOR,
         CFG_NO_MONITOR, "Monitor program not installed"},
        {"hub key", host::Api::RegOpenKeyExA, ERROR_ACCESS_DENIED, "hcx3hub", true, hubZero, 0, 0,
         "ERROR: RegOpenKeyEx failed (" + kHub + ", err=5)"},
        {"controller key", host::Api::RegOpenKeyExA, ERROR_ACCESS_DENIED, "hcx3xhc", true,
         Controller("\"DisableSSLinkPM\"=dword:00000001"), 0, 0,
         "ERROR: RegOpenKeyEx failed (" + kController + ", err=5)"},
        {"SSLinkTimeoutMode", host::Api::RegQueryValueExA, ERROR_ACCESS_DENIED, "SSLinkTimeoutMode", true,
         Hub("\"SSLinkTimeoutMode\"=dword:00000000"), 0, 0, "RegQueryValueEx failed (SSLinkTimeoutMode) (err=5)"},
        {"PMUtlEnable", host::Api::RegQueryValueExA, ERROR_ACCESS_DENIED, "PMUtlEnable", true,
         Hub("\"PMUtlEnable\"=dword:00000000"), 0, 0, "RegQueryValueEx failed (PMUtlEnable) (err=5)"},
        {"SelectiveSuspendMode", host::Api::RegQueryValueExA, ERROR_ACCESS_DENIED, "SelectiveSuspendMode", true,
         Hub("\"SelectiveSuspendMode\"=dword:00000000"), 0, 0,
         "ERROR: RegQueryValueEx failed (SelectiveSuspendMode) (err=5)"},
        {"DisableSSLinkPM", host::Api::RegQueryValueExA, ERROR_ACCESS_DENIED, "DisableSSLinkPM", true,
         Controller("\"DisableSSLinkPM\"=dword:00000001"), 0, 0,
         "ERROR: RegQueryValueEx failed (DisableSSLinkPM) (err=5)"},
        {"program key not created", host::Api::RegCreateKeyExA, ERROR_ACCESS_DENIED, "", true,
         Hub("\"PMUtlEnable\"=dword:00000000"), CFG_U1U2_UTL_DISABLE, kEarlierValue,
         "ERROR: RegCreateKeyEx failed (err=5)"},
        {"value not written", host::Api::RegSetValueExA, ERROR_ACCESS_DENIED, "", true,
         Hub("\"PMUtlEnable\"=dword:00000000"), CFG_U1U2_UTL_DISABLE, kEarlierValue,
         "ERROR: RegSetValueEx failed (err=5)"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh(c.programs, c.programs, c.reg);
        host::FaultOptions options;
        options.match = c.match;
        // Set after Fresh, so that building the machine isn't affected. It is already in force
        // during the version check inside Snapshot, which must still succeed, so a read fault has
        // to name its value or key.
        host::FailCall(c.api, c.status, options);
        Snapshot();

        Lines lines = LogLines(false);
        EXPECT_EQ(1, Count(lines, c.line));
        EXPECT_EQ(1, Count(lines, SnapshotLine(c.mask))) << "the run goes on to the snapshot line";
        // In the rows where storing fails this is 0x80, not the mask just logged.
        ExpectStored(c.stored);
    }
}

}  // namespace
