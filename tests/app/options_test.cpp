/*
 * Checks how the options behind the program name become g_runFlags, and how that tail is cut from
 * a full command line. Two tables drive most of it: one gives ParseCommandLine a tail and compares
 * the flags, the other gives CommandTail a line and compares what is left. One test goes on
 * through RunSequence with the recorder's phases, to see the exit code and that no phase runs. The
 * flags are global and parsing only adds to them, so the loops call NewProcess before they parse.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "fixture.h"
#include "phase_recorder.h"

namespace {

// Rows are filled by position, and the four flags without a default are all bool: two of them
// swapped would still compile.
struct ParseCase {
    const char* what;
    const char* tail;
    bool usage, logging, uninstallOnly, installOnly;
    // Defaulted, so that a row which concerns neither option can end after installOnly.
    bool detect = false, exitCode = false;
};

// Tokens end at blanks and tabs only and must match an option whole, in any case of letters;
// "-install_only\r" and "-enable_logging=1" are therefore unknown. An unknown token asks for the
// usage box but does not stop the parse: "bogus -enable_logging" sets both usage and logging.
const ParseCase kParseCases[] = {
    {"empty", "", false, false, false, false},
    {"blanks and tabs only", "  \t \t  ", false, false, false, false},
    {"logging and install-only split by a tab", "-enable_logging\t-install_only", false, true, false, true},
    {"capitals and runs of blanks", "   -UNINSTALL_ONLY    -enable_logging   ", false, true, true, false},
    {"mixed case", "-Enable_Logging", false, true, false, false},
    {"both phase options", "-install_only -uninstall_only -enable_logging", false, true, true, true},
    {"joined by a comma", "-install_only,-uninstall_only", true, false, false, false},
    {"a further word", "-install_only extra", true, false, false, true},
    {"unknown before a known one", "bogus -enable_logging", true, true, false, false},
    {"quoted option", "\"-install_only\"", true, false, false, false},
    {"trailing carriage return", "-install_only\r", true, false, false, false},
    {"slash prefix", "/install_only", true, false, false, false},
    {"repeated", "-install_only -install_only", false, false, false, true},
    {"option with argument", "-enable_logging=1", true, false, false, false},
    {"detection", "-detect_only", false, false, false, false, true},
    {"detection in capitals, exit codes", "-DETECT_ONLY -msi_exit_code", false, false, false, false, true, true},
    {"detection and a further word", "-detect_only extra", true, false, false, false, true},
    {"detection with a hyphen", "-detect-only", true, false, false, false},
};

class ParseCommandLineTest : public MachineTest {};

TEST_F(ParseCommandLineTest, SetsTheFlagsOfEachToken) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.what);
        // Without this the logging flag of an early row would still be set in the rows that expect
        // it clear.
        NewProcess();
        // ParseCommandLine takes a writable char*, so the literal is copied first. For an empty
        // tail &tail[0] points at the terminator, not at nothing.
        std::string tail = c.tail;
        ParseCommandLine(&tail[0]);
        EXPECT_EQ(c.usage, g_runFlags.ShowUsage);
        EXPECT_EQ(c.logging, g_runFlags.LoggingRequested);
        EXPECT_EQ(c.uninstallOnly, g_runFlags.UninstallOnly);
        EXPECT_EQ(c.installOnly, g_runFlags.InstallOnly);
        EXPECT_EQ(c.detect, g_runFlags.DetectOnly);
        EXPECT_EQ(c.exitCode, g_runFlags.InstallerExitCode);
    }
}

// A command line the tool cannot take runs nothing; asked for Windows
// Installer's codes, it says so (1639, an invalid command line), not "done".
TEST_F(ParseCommandLineTest, UsageBoxEndsWithInvalidCommandLineWhenAsked) {
    // The first row lacks -msi_exit_code and ends with 0 although its command line is just as
    // wrong; -detect_only in the third does not change the code.
    const struct {
        const char* tail;
        int code;
    } cases[] = {
        {"-enable_logging bogus", 0},
        {"-msi_exit_code bogus", 1639},
        {"-detect_only -msi_exit_code bogus", 1639},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        PhaseRecorder::Reset({});
        NewProcess();
        std::string tail = c.tail;
        EXPECT_EQ(c.code, RunSequence(reinterpret_cast<HINSTANCE>(0x400000), &tail[0], PhaseRecorder::kPhases));
        // Not even AcquireRunLock is called: the usage box is settled before the first phase.
        EXPECT_EQ(std::vector<std::string>{}, PhaseRecorder::calls);
    }
    // Counted over the whole loop, one box for each of the three rows.
    EXPECT_EQ(3u, host::MessageBoxes().size());
}

TEST_F(ParseCommandLineTest, NoTailSetsNothingAndFlagsAccumulate) {
    ParseCommandLine(nullptr);
    EXPECT_FALSE(g_runFlags.ShowUsage || g_runFlags.LoggingRequested || g_runFlags.UninstallOnly ||
                 g_runFlags.InstallOnly);
    // The second parse has no token at all. Were the flags cleared at the start of a parse,
    // InstallOnly would be false after it.
    std::string first = "-install_only";
    std::string second = "";
    ParseCommandLine(&first[0]);
    ParseCommandLine(&second[0]);
    EXPECT_TRUE(g_runFlags.InstallOnly) << "a flag once set is never cleared";
}

struct TailCase {
    const char* what;
    const char* line;
    const char* tail;
};

// The name ends at the first character of code 32 or below outside quotes;
// each quote toggles; what follows up to a character above 32 is skipped.
const TailCase kTailCases[] = {
    {"bare name", "pkgmend.exe", ""},
    {"plain", "pkgmend.exe -install_only", "-install_only"},
    {"quoted path with blanks", "\"C:\\Program Files\\Tools\\pkgmend.exe\" -enable_logging -install_only",
     "-enable_logging -install_only"},
    {"quote inside the name", "C:\\a\"b c\"\\pkgmend.exe -x", "-x"},
    {"unclosed quote swallows all", "\"C:\\a b\\pkgmend.exe -x", ""},
    {"tabs and blanks after the name", "pkgmend.exe \t \t-enable_logging", "-enable_logging"},
    {"control characters after the name", "pkgmend.exe\x01\x1f-x", "-x"},
    {"bytes above 127 in the name", "C:\\M\xfcller\\pkgmend.exe -x", "-x"},
    {"trailing blanks only", "pkgmend.exe   ", ""},
    {"blanks inside the tail kept", "pkgmend.exe a  b ", "a  b "},
};

TEST_F(ParseCommandLineTest, CommandTailFollowsTheNameRule) {
    for (const TailCase& c : kTailCases) {
        SCOPED_TRACE(c.what);
        std::string line = c.line;
        // CommandTail must return an empty string, not null, when nothing follows the name, since
        // EXPECT_STREQ tells the two apart. It also compares trailing blanks, so "a  b " has to
        // come back uncut.
        EXPECT_STREQ(c.tail, CommandTail(&line[0]));
    }
}

TEST_F(ParseCommandLineTest, DoubleByteLeadTakesItsTrailByteAlong) {
    // In code page 932 0x81 is a lead byte: the trail byte 0x20 is part of
    // the character, not a blank that ends the name.
    host::SetCodePage(932);
    // The name runs on over 0x81 0x20 and ends at the blank after ".exe", which leaves "-x".
    std::string line = "C:\\\x81\x20x\\pkgmend.exe -x";
    EXPECT_STREQ("-x", CommandTail(&line[0]));
    // A lead byte at the very end does not take the terminator along.
    std::string cut = "pkgmend\x81";
    EXPECT_STREQ("", CommandTail(&cut[0]));
    host::SetCodePage(1252);
    // The same bytes in code page 1252, where 0x81 is no lead byte: the 0x20 is now a blank and
    // ends the name after "C:\\\x81", so the tail starts at "x\\pkgmend.exe".
    std::string single = "C:\\\x81\x20x\\pkgmend.exe -x";
    EXPECT_STREQ("x\\pkgmend.exe -x", CommandTail(&single[0]));
}

}  // namespace
