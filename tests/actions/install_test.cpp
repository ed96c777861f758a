/*
 * Checks the installation step: finding the setup beside the running program, building its command
 * line from the recorded choices, and telling how it ended. InstallNewDriver can run by itself,
 * reading CurrentConfig and searching the folder on its own; called after PrepareSetup it carries
 * out the plan made there, and ReleaseSetup follows. The two treat an unreadable snapshot
 * differently: InstallNewDriver runs the setup without switches, PrepareSetup refuses. The tests
 * plant registry values, files and programs on the simulated host, then compare the log and the
 * command line the host was asked to start.
 */
#include "actions/install.h"

#include "action_test.h"
#include "inspect/config_snapshot.h"
#include "package/package.h"

namespace {


const char kSetup[] = "TALVERY-USB3-Host-Driver-2110-setup.exe";
// The command line without switches. C:\Tools is the folder of pkgmend.exe unless a case moves it
// with SetModuleFileName.
const char kQuotedSetup[] = "\"C:\\Tools\\TALVERY-USB3-Host-Driver-2110-setup.exe\"";

class InstallTest : public ActionTest {
protected:
    static void AddSetup(const std::string& path, DWORD exitCode = 0) {
        // The exit code is captured by value because the callback runs later, after AddSetup has
        // returned.
        host::AddProgram(path, [exitCode](const std::string&) { return exitCode; });
    }
    static void SetSnapshot(DWORD mask) { host::SetDword(kProgramKey, kCurrentConfigValue, mask); }

    // Runs InstallNewDriver on a fresh machine after `setup`; its result in `result`.
    Lines Install(const std::function<void()>& setup, DWORD* result) {
        // Only the status is passed on. How the step ended, such as failed, busy or restart
        // needed, is dropped here, so a test that needs it calls InstallNewDriver itself.
        return Run([&] {
            setup();
            *result = InstallNewDriver(nullptr).status;
        });
    }

    // Joins blocks of expected lines in the order given, so a test can put shared blocks such as
    // kFoundInTools between its own lines.
    static Lines Concat(std::initializer_list<Lines> parts) {
        Lines all;
        for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    // The lines of a setup run that ended with 0.
    static Lines Executed(const std::string& commandLine) {
        return {"T -->{ExecCmd}", "E " + Logged("Execute command - [" + commandLine + "]"),
                "I Command completed successfully", "T <--{ExecCmd}"};
    }
};

// Logged while the setup is looked up in the default folder: the program's own path, its folder,
// then the file found. Cases with another folder or file write out their own lines.
const Lines kFoundInTools = {
    "I ModuleFileName=[C:\\Tools\\pkgmend.exe]",
    "I ModuleFileDirectory=[C:\\Tools]",
    "I File - attrib=0x20, name=TALVERY-USB3-Host-Driver-2110-setup.exe",
};

struct SwitchCase {
    DWORD mask;
    const char* logged;  // the CurrentConfig line
    Lines switchLines;
    // Begins with a blank, since it is put straight after the closing quote of the setup's path.
    const char* switches;
};

TEST_F(InstallTest, AppendsOneSwitchPerRecordedChoiceInTableOrder) {
    const char* kUtility = "I No utility ==> add /v\"NO_UTILITY=1\"";
    const char* kMonitor = "I No monitor ==> add /v\"NO_MONITOR=1\"";
    const char* kU1U2 = "I Disable U1/U2 ==> add /v\"U1U2_DISABLE=1\"";
    const char* kCheckbox = "I Disable utility U1/U2 checkbox ==> add /v\"U1U2_UTL_DISABLE=1\"";
    const char* kSuspend = "I Disable selective suspend ==> add /v\"SET_SELSUS_MODE1=1\"";
    // Each of the five known bits is tried alone, then all together. 0xFFFFFFE0 has none of them
    // and adds nothing, though it is logged as read. 0x25 is 0x20 + 0x04 + 0x01: the unknown 0x20
    // is passed over and the other two give their switches, the lower bit first.
    const SwitchCase cases[] = {
        {0x00, "I CurrentConfig=0x0", {}, ""},
        {0x01, "I CurrentConfig=0x1", {kUtility}, " /v\"NO_UTILITY=1\""},
        {0x02, "I CurrentConfig=0x2", {kMonitor}, " /v\"NO_MONITOR=1\""},
        {0x04, "I CurrentConfig=0x4", {kU1U2}, " /v\"U1U2_DISABLE=1\""},
        {0x08, "I CurrentConfig=0x8", {kCheckbox}, " /v\"U1U2_UTL_DISABLE=1\""},
        {0x10, "I CurrentConfig=0x10", {kSuspend}, " /v\"SET_SELSUS_MODE1=1\""},
        {0x1F,
         "I CurrentConfig=0x1F",
         {kUtility, kMonitor, kU1U2, kCheckbox, kSuspend},
         " /v\"NO_UTILITY=1\" /v\"NO_MONITOR=1\" /v\"U1U2_DISABLE=1\" /v\"U1U2_UTL_DISABLE=1\" /v\"SET_SELSUS_MODE1=1\""},
        {0xFFFFFFE0u, "I CurrentConfig=0xFFFFFFE0", {}, ""},
        {0x25, "I CurrentConfig=0x25", {kUtility, kU1U2}, " /v\"NO_UTILITY=1\" /v\"U1U2_DISABLE=1\""},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.logged);
        DWORD result = 0xdeadbeef;
        Lines lines = Install(
            [&] {
                SetSnapshot(c.mask);
                AddSetup(std::string("C:\\Tools\\") + kSetup);
            },
            &result);
        std::string commandLine = std::string(kQuotedSetup) + c.switches;
        EXPECT_EQ(Concat({{"T -->{InstallNewDriver}", c.logged}, kFoundInTools, c.switchLines, Executed(commandLine),
                          {"T <--{InstallNewDriver}"}}),
                  lines);
        EXPECT_EQ(0u, result);
        ASSERT_EQ(1u, host::StartedPrograms().size());
        EXPECT_EQ(commandLine, host::StartedPrograms()[0].commandLine);
        EXPECT_EQ(0, host::OpenHandles());
    }
}

// A registry state in which CurrentConfig cannot be read, shared by two tests. error is the line
// InstallNewDriver logs; status is what PrepareSetup returns for the same state.
struct SnapshotCase {
    const char* what;
    std::function<void()> setup;
    const char* error;
    DWORD status;
};

// The last case stores eight bytes whose low part is 0x1F. Cutting them to four would switch on
// all five choices, so the oversized value must be refused with 234 and not shortened. The
// explicit length of 8 is needed because the literal contains zero bytes.
const SnapshotCase kUnreadableSnapshots[] = {
    {"key absent", [] {}, "E ERROR: RegOpenKeyEx failed (SOFTWARE\\Talvery Electronics\\pkgmend, err=2)", 2},
    {"value absent", [] { host::CreateKey(kProgramKey); }, "E ERROR: RegQueryValueEx failed (CurrentConfig, err=2)", 2},
    {"value larger than four bytes",
     [] { host::SetValue(kProgramKey, kCurrentConfigValue, REG_QWORD, std::string("\x1F\0\0\0\0\0\0\0", 8)); },
     "E ERROR: RegQueryValueEx failed (CurrentConfig, err=234)", 234},
};

TEST_F(InstallTest, RunsTheSetupWithoutSwitchesWhenNoSnapshotCanBeRead) {
    for (const SnapshotCase& c : kUnreadableSnapshots) {        SCOPED_TRACE(c.what);
        DWORD result = 0xdeadbeef;
        Lines lines = Install(
            [&] {
                c.setup();
                AddSetup(std::string("C:\\Tools\\") + kSetup);
            },
            &result);
        // The read error takes the place of the CurrentConfig line, no switch line follows, and
        // the setup still runs.
        EXPECT_EQ(Concat({{"T -->{InstallNewDriver}", c.error}, kFoundInTools, Executed(kQuotedSetup),
                          {"T <--{InstallNewDriver}"}}),
                  lines);
        EXPECT_EQ(0u, result);
        ASSERT_EQ(1u, host::StartedPrograms().size());
        EXPECT_EQ(kQuotedSetup, host::StartedPrograms()[0].commandLine);
        EXPECT_EQ(0, host::OpenHandles()) << "key or listing left open";
    }
}

// The plan's read is the run's only one: a removal goes on only with the
// choices read back, and the installation carries out what was planned.
TEST_F(InstallTest, RemovesNothingWhenTheStoredChoicesDoNotReadBack) {
    for (const SnapshotCase& c : kUnreadableSnapshots) {
        SCOPED_TRACE(c.what);
        // Set to values that are not expected, so an unassigned result fails both comparisons.
        StepResult result = {StepEnd::Done, 0xdeadbeef};
        Lines lines = Run([&] {
            c.setup();
            AddSetup(std::string("C:\\Tools\\") + kSetup);
            // The setup is present and could start, so the unreadable choices alone are what stops
            // the plan.
            result = PrepareSetup(nullptr);
            // Called also after a failed PrepareSetup; the open handles are counted only
            // afterwards.
            ReleaseSetup();
        });
        EXPECT_EQ(StepEnd::Failed, result.end);
        EXPECT_EQ(c.status, result.status);
        // PrepareSetup reports one line of its own and not the registry error that
        // InstallNewDriver would log.
        EXPECT_EQ(Lines({"E ERROR: the choices cannot be read back, nothing removed (err=" + std::to_string(c.status) + ")"}),
                  lines);
        EXPECT_TRUE(host::StartedPrograms().empty());
        EXPECT_EQ(0, host::OpenHandles());
    }
}

TEST_F(InstallTest, CarriesOutThePlanMadeBeforeTheRemoval) {
    const std::string setup = std::string("C:\\Tools\\") + kSetup;
    StepResult prepared = {StepEnd::Failed, 0xdeadbeef};
    DWORD result = 0xdeadbeef;
    size_t readsBefore = 0;
    Lines lines = Run([&] {
        SetSnapshot(CFG_NO_UTILITY);
        AddSetup(setup);
        prepared = PrepareSetup(nullptr);
        // Marks the end of the plan's own calls in the log, so the loop at the end looks just at
        // what came after PrepareSetup.
        readsBefore = host::CallLog().size();
        // Neither is read again: the setup starts as planned.
        SetSnapshot(0x1F);
        // If either were read again, the command line would carry all five switches, or the setup
        // would be sought in C:\Other, where none is planted.
        host::SetModuleFileName("C:\\Other\\pkgmend.exe");
        result = InstallNewDriver(nullptr).status;
        ReleaseSetup();
    });
    EXPECT_EQ(StepEnd::Done, prepared.end);
    std::string commandLine = std::string(kQuotedSetup) + " /v\"NO_UTILITY=1\"";
    // The CurrentConfig and lookup lines appear although nothing is read at this point: they come
    // from InstallNewDriver and tell what the plan holds, 0x1 and not the later 0x1F. PrepareSetup
    // itself logged nothing.
    EXPECT_EQ(Concat({{"T -->{InstallNewDriver}", "I CurrentConfig=0x1"}, kFoundInTools,
                      {"I No utility ==> add /v\"NO_UTILITY=1\""}, Executed(commandLine), {"T <--{InstallNewDriver}"}}),
              lines);
    EXPECT_EQ(0u, result);
    ASSERT_EQ(1u, host::StartedPrograms().size());
    EXPECT_EQ(commandLine, host::StartedPrograms()[0].commandLine);
    for (size_t i = readsBefore; i < host::CallLog().size(); ++i) {
        const std::string& call = host::CallLog()[i];
        EXPECT_EQ(std::string::npos, call.find("CurrentConfig")) << call;
        // compare gives 0 on a matching prefix, so any other value means another call; 18 and 14
        // are the lengths of the two names.
        EXPECT_NE(0u, call.compare(0, 18, "GetModuleFileNameW")) << call;
        EXPECT_NE(0u, call.compare(0, 14, "FindFirstFileW")) << call;
    }
    EXPECT_EQ(0, host::OpenHandles());
}

struct LookupCase {
    const char* what;
    std::function<void()> setup;
    DWORD result;
    Lines lines;  // between the CurrentConfig line and the exit trace
    const char* started;  // command line, nullptr when nothing may run
};

TEST_F(InstallTest, FindsTheSetupBesideThisProgram) {
    const char* kFirst = "\"C:\\Tools\\TALVERY-USB3-Host-Driver-2100-setup.exe\"";
    const char* kBlanks = "\"C:\\Program Files (x86)\\Talvery Tools\\TALVERY-USB3-Host-Driver-2110-setup.exe\"";
    const LookupCase cases[] = {
        {"two matching setups: the first of the listing",
         [] {
             // The searched pattern needs 21 after "Driver-", so the 20 setup is passed over
             // although it comes first by name; 2100 and 2110 both match.
             host::AddFile("C:\\Tools\\TALVERY-USB3-Host-Driver-20-setup.exe");
             AddSetup("C:\\Tools\\TALVERY-USB3-Host-Driver-2100-setup.exe");
             AddSetup("C:\\Tools\\TALVERY-USB3-Host-Driver-2110-setup.exe");
         },
         0,
         Concat({{"I ModuleFileName=[C:\\Tools\\pkgmend.exe]", "I ModuleFileDirectory=[C:\\Tools]",
                  "I File - attrib=0x20, name=TALVERY-USB3-Host-Driver-2100-setup.exe"},
                 Executed(kFirst)}),
         kFirst},
        {"no matching setup",
         [] {
             host::AddFile("C:\\Tools\\TALVERY-USB3-Host-Driver-20-setup.exe");
             host::AddFile("C:\\Tools\\TALVERY-USB3-Host-Driver-2110-setup.msi");
         },
         ERROR_FILE_NOT_FOUND,
         {"I ModuleFileName=[C:\\Tools\\pkgmend.exe]", "I ModuleFileDirectory=[C:\\Tools]",
          "E ERROR: FindFirstFile failed (err=2)"},
         nullptr},
        {"folder with blanks",
         [] {
             // CreateProcess with no application name tries an unquoted path up to each blank in
             // turn, here C:\Program first. The quotes in kBlanks keep the whole path one name.
             host::SetModuleFileName("C:\\Program Files (x86)\\Talvery Tools\\pkgmend.exe");
             AddSetup(std::string("C:\\Program Files (x86)\\Talvery Tools\\") + kSetup);
             // What an unquoted path would start instead.
             AddSetup("C:\\Program.exe");
         },
         0,
         Concat({{"I ModuleFileName=[C:\\Program Files (x86)\\Talvery Tools\\pkgmend.exe]",
                  "I ModuleFileDirectory=[C:\\Program Files (x86)\\Talvery Tools]",
                  "I File - attrib=0x20, name=TALVERY-USB3-Host-Driver-2110-setup.exe"},
                 Executed(kBlanks)}),
         kBlanks},
        {"double-byte name whose second byte is a backslash",
         [] {
             host::SetCodePage(932);
             // The code page form of the name reads 0x95, 0x5C, then pkgmend.exe. Searching those
             // bytes for the last backslash would stop at 0x5C and give a folder ending in 0x95;
             // the expected folder is C:\Tools.
             host::SetModuleFileName("C:\\Tools\\\xE8\xA1\xA8pkgmend.exe");  // U+8868, 0x95 0x5C in 932
             AddSetup(std::string("C:\\Tools\\") + kSetup);
         },
         0,
         Concat({{"I ModuleFileName=[C:\\Tools\\\x95\\pkgmend.exe]", "I ModuleFileDirectory=[C:\\Tools]",
                  "I File - attrib=0x20, name=TALVERY-USB3-Host-Driver-2110-setup.exe"},
                 Executed(kQuotedSetup)}),
         kQuotedSetup},
        {"a folder that matches the pattern is passed over",
         [] {
             // The folder comes before the setup by name, so taking the first match without
             // looking at what it is would name something that cannot run.
             host::AddDir("C:\\Tools\\TALVERY-USB3-Host-Driver-2100-setup.exe");
             AddSetup(std::string("C:\\Tools\\") + kSetup);
         },
         0, Concat({kFoundInTools, Executed(kQuotedSetup)}), kQuotedSetup},
        {"only folders match",
         [] { host::AddDir("C:\\Tools\\TALVERY-USB3-Host-Driver-2100-setup.exe"); },
         ERROR_FILE_NOT_FOUND,
         {"I ModuleFileName=[C:\\Tools\\pkgmend.exe]", "I ModuleFileDirectory=[C:\\Tools]",
          "E ERROR: FindFirstFile failed (err=2)"},
         nullptr},
        {"own path unavailable",
         [] {
             // The setup is there all the same; without its own path the program has no folder to
             // search, so the error is returned and nothing starts.
             host::FailCall(host::Api::GetModuleFileNameW, ERROR_INVALID_HANDLE);
             AddSetup(std::string("C:\\Tools\\") + kSetup);
         },
         ERROR_INVALID_HANDLE,
         {"E ERROR: GetModuleFileName failed (err=6)"},
         nullptr},
        {"listing not closed: the setup still starts",
         [] {
             // The failure to close leaves no trace in the log or the status.
             host::FailCall(host::Api::FindClose, ERROR_INVALID_HANDLE);
             AddSetup(std::string("C:\\Tools\\") + kSetup);
         },
         0, Concat({kFoundInTools, Executed(kQuotedSetup)}), kQuotedSetup},
        {"setup fails",
         [] { AddSetup(std::string("C:\\Tools\\") + kSetup, 1603); },
         1603,
         Concat({kFoundInTools,
                 {"T -->{ExecCmd}", std::string("E Execute command - [") + kQuotedSetup + "]",
                  "E ERROR: command failed (err=1603)", "T <--{ExecCmd}"}}),
         kQuotedSetup},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD result = 0xdeadbeef;
        Lines lines = Install(
            [&] {
                // Comes before the case's own setup, so each case has a readable snapshot without
                // choices and no switch lines are expected.
                SetSnapshot(0);
                c.setup();
            },
            &result);
        EXPECT_EQ(Concat({{"T -->{InstallNewDriver}", "I CurrentConfig=0x0"}, c.lines, {"T <--{InstallNewDriver}"}}),
                  lines);
        EXPECT_EQ(c.result, result);
        if (c.started == nullptr) {
            EXPECT_TRUE(host::StartedPrograms().empty());
        } else {
            ASSERT_EQ(1u, host::StartedPrograms().size());
            EXPECT_EQ(c.started, host::StartedPrograms()[0].commandLine);
        }
        EXPECT_EQ(0, host::OpenHandles()) << "key or listing left open";
    }
}

// A folder path of exactly `length` characters, in components of at most 40.
std::string FolderOf(size_t length) {
    // Each round adds a backslash and a name. For 10 characters, "C:" leaves 8, which a backslash
    // and 7 letters fill. length must be at least 4, or there is no room for a backslash and a
    // letter.
    std::string folder = "C:";
    while (folder.size() < length) {
        size_t left = length - folder.size();
        size_t chunk = left - 1 < 40 ? left - 1 : 40;
        // A rest of one character would hold a backslash with no name after it. For a length of
        // 44, 42 are left after the drive: 40 letters would leave 1, so 39 are used, and the last
        // 2 take a backslash and one letter.
        if (left - (chunk + 1) == 1) --chunk;
        folder += "\\" + std::string(chunk, 'f');
    }
    return folder;
}

// The folder this program is in, and the setup's own name, are used as the
// file system holds them. The code page's rendering of them names other
// places (here planted with programs of the same name) and is only logged.
TEST_F(InstallTest, NamesTheCodePageLacksNeverNameAnotherProgram) {
    struct Case {
        const char* what;
        std::string folder;     // UTF-8
        std::string setup;      // UTF-8
        std::string shown;      // the folder in 1252, as the log shows it
        std::string shownSetup;
        std::string planted;    // what the rendering names
    };
    // EF BC BC is U+FF3C, the fullwidth backslash, an ordinary character in a file name. The
    // literal is split before canary because a hexadecimal escape takes in the hex digits that
    // follow it, and c and a are such digits.
    const std::string kFullwidthSetup = "TALVERY-USB3-Host-Driver-21\xEF\xBC\xBC..\xEF\xBC\xBC..\xEF\xBC\xBC"
                                        "canary\xEF\xBC\xBCx-setup.exe";
    // U+0141 is shown as a plain L and the three Cyrillic letters as question marks, so the log's
    // text is not the folder's real name.
    const Case cases[] = {
        {"letter with a mark", "C:\\rt\xC5\x81", kSetup, "C:\\rtL", kSetup,
         std::string("C:\\rtL\\") + kSetup},
        {"Cyrillic", "C:\\rt\xD0\x9F\xD1\x80\xD0\xB8", kSetup, "C:\\rt???", kSetup,
         std::string("C:\\rt???\\") + kSetup},
        {"fullwidth separators in the setup's name", "C:\\Tools\\deep\\er", kFullwidthSetup, "C:\\Tools\\deep\\er",
         "TALVERY-USB3-Host-Driver-21\\..\\..\\canary\\x-setup.exe", "C:\\Tools\\canary\\x-setup.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD result = 0xdeadbeef;
        // Set by the callback of whichever program starts, which tells the two apart without
        // relying on the command line.
        std::string ran;
        Lines lines = Install(
            [&] {
                SetSnapshot(0);
                host::SetModuleFileName(c.folder + "\\pkgmend.exe");
                host::AddProgram(c.folder + "\\" + c.setup, [&](const std::string&) {
                    ran = "the setup";
                    return 0u;
                });
                host::AddProgram(c.planted, [&](const std::string&) {
                    ran = "the planted program";
                    return 0u;
                });
            },
            &result);
        EXPECT_EQ("the setup", ran);
        EXPECT_EQ(0u, result);
        ASSERT_EQ(1u, host::StartedPrograms().size());
        // The command line carries the real names; the same line in the log below has the
        // rendering.
        EXPECT_EQ("\"" + c.folder + "\\" + c.setup + "\"", host::StartedPrograms()[0].commandLine);
        EXPECT_EQ(Concat({{"T -->{InstallNewDriver}", "I CurrentConfig=0x0", "I ModuleFileName=[" + c.shown + "\\pkgmend.exe]",
                           "I ModuleFileDirectory=[" + c.shown + "]", "I File - attrib=0x20, name=" + c.shownSetup},
                          Executed("\"" + c.shown + "\\" + c.shownSetup + "\""), {"T <--{InstallNewDriver}"}}),
                  lines);
    }
}

struct CutCase {
    const char* what;
    size_t folderLength;
    const char* moduleName;
    const char* setupName;
    DWORD mask;
    bool runs;
};

// Texts of 259 characters are used; one more and nothing is run.
TEST_F(InstallTest, RefusesAPathOrCommandLineThatWouldBeCut) {
    const char* kShortSetup = "TALVERY-USB3-Host-Driver-21-setup.exe";  // 37 characters
    // The program's name adds 12 characters to the folder, the search pattern 39, the quoted setup
    // path 40. So 247 gives 259 and 286, 221 gives a pattern of 260, 220 a pattern of 259 and a
    // command line of 260, and 219 a command line of 259. The NO_UTILITY switch adds 17 more, 276
    // in all.
    const CutCase cases[] = {
        {"own path of 260", 248, "\\pkgmend.exe", kShortSetup, 0, false},
        {"own path of 259, pattern of 286", 247, "\\pkgmend.exe", kShortSetup, 0, false},
        {"pattern of 260", 221, "\\pkgmend.exe", kShortSetup, 0, false},
        {"pattern of 259, command line of 260", 220, "\\pkgmend.exe", kShortSetup, 0, false},
        {"command line of 259", 219, "\\pkgmend.exe", kShortSetup, 0, true},
        {"command line of 259 and a switch", 219, "\\pkgmend.exe", kShortSetup, CFG_NO_UTILITY, false},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = FolderOf(c.folderLength);
        ASSERT_EQ(c.folderLength, folder.size());
        const std::string module = folder + c.moduleName;
        const std::string pattern = folder + "\\TALVERY-USB3-Host-Driver-21*-setup.exe";
        const std::string commandLine = "\"" + folder + "\\" + c.setupName + "\"";

        // Printing the mask in decimal after 0x holds only for masks below 10; the table uses 0
        // and CFG_NO_UTILITY, which is 1.
        Lines expected = {"T -->{InstallNewDriver}", "I CurrentConfig=0x" + std::to_string(c.mask)};
        // The branches follow the order of the step: own path, pattern, command line. The first
        // text that is too long ends the lookup, and a path is then logged by its first 259
        // characters, a command line without its text.
        if (module.size() >= 260) {
            expected.push_back("E " + Logged("ERROR: path too long (" + module.substr(0, 259) + ", err=206)"));
        } else {
            expected.push_back("I " + Logged("ModuleFileName=[" + module + "]"));
            expected.push_back("I " + Logged("ModuleFileDirectory=[" + folder + "]"));
            if (pattern.size() >= 260) {
                expected.push_back("E " + Logged("ERROR: path too long (" + pattern.substr(0, 259) + ", err=206)"));
            } else {
                expected.push_back(std::string("I File - attrib=0x20, name=") + c.setupName);
                if (c.mask & CFG_NO_UTILITY) expected.push_back("I No utility ==> add /v\"NO_UTILITY=1\"");
                if (c.runs) {
                    expected = Concat({expected, Executed(commandLine)});
                } else {
                    expected.push_back("E ERROR: command line too long (err=206)");
                }
            }
        }
        expected.push_back("T <--{InstallNewDriver}");

        DWORD result = 0xdeadbeef;
        Lines lines = Install(
            [&] {
                SetSnapshot(c.mask);
                host::SetModuleFileName(module);
                AddSetup(folder + "\\" + c.setupName);
            },
            &result);
        EXPECT_EQ(expected, lines);
        EXPECT_EQ(c.runs ? 0u : static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), result);
        EXPECT_EQ(c.runs ? 1u : 0u, host::StartedPrograms().size());
        if (c.runs) EXPECT_EQ(commandLine, host::StartedPrograms()[0].commandLine);
        EXPECT_EQ(0, host::OpenHandles()) << "key or listing left open";
    }
}

// Before anything is removed: the setup's exact command line, with the
// switches of the stored snapshot, must be whole, and the file a program
// this Windows can start. Only a failure is logged.
TEST_F(InstallTest, PreparesTheExactCommandLineAndTheImageBeforeTheRemoval) {
    struct Case {
        const char* what;
        size_t folderLength;   // of the tool's folder
        DWORD mask;
        std::function<std::string()> content;  // the setup file's bytes
        bool wow64;
        DWORD status;
        const char* problem;   // the error line's reason, "" when ready
    };
    // The valid image the broken ones are made from. Its signature is at 0x40, the optional header
    // 24 bytes later at 0x58, and the first section header 0xE0 after that, at 0x138; the offsets
    // in the table build on these.
    const std::string kImage = host::ProgramImage();
    const char* kTooLong = "the setup's command line with the recorded choices is too long";
    const char* kNoProgram = "the setup is not a program this Windows can start";
    auto image = [&] { return kImage; };
    // The image with one field of its optional header (at 0x58) replaced.
    auto field = [&](size_t at, DWORD value, size_t size = 4) -> std::function<std::string()> {
        return [&kImage, at, value, size] {
            std::string patched = kImage;
            for (size_t i = 0; i < size; ++i) patched[0x58 + at + i] = static_cast<char>(value >> (8 * i));
            return patched;
        };
    };
    // The quoted path of this 39-character setup name takes the folder's
    // length + 42; the five switches 99 more, U1U2_DISABLE's alone 19.
    const Case cases[] = {
        {"short folder, five choices", 10, 0x1F, image, true, 0, ""},
        {"longest folder for five choices", 118, 0x1F, image, true, 0, ""},
        {"119 characters with five choices", 119, 0x1F, image, true, ERROR_FILENAME_EXCED_RANGE, kTooLong},
        {"longest folder for one choice", 198, CFG_U1U2_DISABLE, image, true, 0, ""},
        {"199 characters with one choice", 199, CFG_U1U2_DISABLE, image, true, ERROR_FILENAME_EXCED_RANGE, kTooLong},
        {"empty file", 10, 0x01, [] { return std::string(); }, true, ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"cut short after its headers", 10, 0x01, [&] { return kImage.substr(0, 0x300); }, true, ERROR_BAD_EXE_FORMAT,
         kNoProgram},
        {"a text file", 10, 0x01, [] { return std::string("@echo off\r\nsetup\r\n"); }, true, ERROR_BAD_EXE_FORMAT,
         kNoProgram},
        {"no PE signature", 10, 0x01, [&] { return std::string(kImage).replace(0x40, 2, "NE"); }, true,
         ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"a library, not a program", 10, 0x01, [&] { return std::string(kImage).replace(0x40 + 23, 1, "\x21"); }, true,
         ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"a 64-bit program on 64-bit Windows", 10, 0x01, [] { return host::ProgramImage(true); }, true, 0, ""},
        {"a 64-bit program on 32-bit Windows", 10, 0x01, [] { return host::ProgramImage(true); }, false,
         ERROR_BAD_EXE_FORMAT, kNoProgram},
        // What the loader refuses with 193 after the removal, refused here before it.
        {"PE32+ magic on an x86 machine field", 10, 0x01, field(0, 0x20B, 2), true, ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"PE32 magic on an x64 machine field", 10, 0x01,
         [] { return std::string(host::ProgramImage(true)).replace(0x58, 2, "\x0B\x01", 2); }, true,
         ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"SizeOfImage of 0", 10, 0x01, field(56, 0), true, ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"SizeOfImage short of the headers", 10, 0x01, field(56, 0x1FF), true, ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"FileAlignment below 512", 10, 0x01, field(36, 0x100), true, ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"FileAlignment above 64 KiB", 10, 0x01, field(36, 0x20000), true, ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"FileAlignment not a power of two", 10, 0x01, field(36, 0x300), true, ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"SectionAlignment of 3", 10, 0x01, field(32, 3), true, ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"SectionAlignment below FileAlignment", 10, 0x01, field(32, 0x100), true, ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"both alignments 64 KiB", 10, 0x01,
         [&] { return std::string(kImage).replace(0x58 + 32, 8, std::string("\0\0\1\0\0\0\1\0", 8)); }, true, 0, ""},
        {"section table past the headers", 10, 0x01, field(60, 0x100), true, ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"section past the image's end", 10, 0x01, field(0xE0 + 12, 0x1F00), true, ERROR_BAD_EXE_FORMAT, kNoProgram},
        {"section without a virtual size, its data past the image's end", 10, 0x01,
         [&] { return std::string(kImage).replace(0x138 + 8, 8, std::string("\0\0\0\0\x01\x1F\0\0", 8)); }, true,
         ERROR_BAD_EXE_FORMAT, kNoProgram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The longest folders come out at 118 + 42 + 99 = 259 and 198 + 42 + 19 = 259; one more
        // character of folder gives 260 and the refusal.
        const std::string folder = FolderOf(c.folderLength);
        const std::string setup = folder + "\\" + kSetup;
        DWORD status = 0xdeadbeef;
        Lines lines = Run([&] {
            SetSnapshot(c.mask);
            host::SetModuleFileName(folder + "\\pkgmend.exe");
            AddSetup(setup);
            // Replaces the bytes AddSetup planted at the same path, so it has to come after it.
            host::AddFile(setup, c.content());
            host::SetWow64(c.wow64);
            status = PrepareSetup(nullptr).status;
            ReleaseSetup();
        });
        EXPECT_EQ(c.status, status);
        Lines expected;
        if (*c.problem) {
            expected.push_back("E ERROR: " + std::string(c.problem) + ", nothing removed (err=" + std::to_string(c.status) + ")");
        }
        EXPECT_EQ(expected, lines);
        // Preparing must not start the setup, even when everything is in order.
        EXPECT_TRUE(host::StartedPrograms().empty());
        EXPECT_EQ(0, host::OpenHandles());
    }
}

// Windows Installer's "done, restart needed" is done; a setup that cannot
// start because another installation runs is left to the next run.
TEST_F(InstallTest, TellsARestartAndABusyInstallerFromAFailure) {
    struct Case {
        const char* what;
        DWORD exitCode;
        bool busy;  // Windows Installer's mutex held by another installation
        StepEnd end;
        const char* line;
    };
    // The setup's own 1618 and a mutex that stays held both end as Busy, but in the first case the
    // setup was started and in the second it was not. 3010 and 1641 differ in whether the restart
    // has begun; both end as RestartNeeded.
    const Case cases[] = {
        {"done", 0, false, StepEnd::Done, "I Command completed successfully"},
        {"restart needed", 3010, false, StepEnd::RestartNeeded,
         "E Command completed, a restart is needed to finish it (err=3010)"},
        {"restart started", 1641, false, StepEnd::RestartNeeded,
         "E Command completed, a restart is needed to finish it (err=1641)"},
        {"failed", 1603, false, StepEnd::Failed, "E ERROR: command failed (err=1603)"},
        {"another installation", 1618, false, StepEnd::Busy, "E ERROR: command failed (err=1618)"},
        {"Windows Installer busy", 0, true, StepEnd::Busy,
         "E ERROR: Windows Installer is still busy with another installation, the rest is left to the next run (err=1618)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepResult result = {StepEnd::Done, 0};
        Lines lines = Run([&] {
            host::SetDword(kProgramKey, kInstallerWaitValue, 7);
            // Held from the start and not released, so the wait runs its full 7 seconds and the
            // setup's exit code is not reached.
            if (c.busy) host::AddMutex("Global\\_MSIExecute", host::Maker::System, true);
            AddSetup(std::string("C:\\Tools\\") + kSetup, c.exitCode);
            // No plan is prepared and no CurrentConfig stored, which InstallNewDriver accepts, so
            // the setup runs without switches.
            result = InstallNewDriver(nullptr);
        });
        EXPECT_EQ(c.end, result.end);
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), c.line)) << c.line;
        EXPECT_EQ(c.busy ? 0u : 1u, host::StartedPrograms().size());
        if (c.busy) {
            EXPECT_EQ(7000u, host::Slept()) << "the wait set beside CurrentConfig";
            // The wait is also told on standard output, not just in the log.
            EXPECT_NE(std::string::npos, host::Stdout().find("pkgmend: Windows Installer is busy with another installation"));
        }
    }
}

}  // namespace
