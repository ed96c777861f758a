#include "log/log.h"

#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "fixture.h"
#include "package/package.h"

namespace {

// The run's record makes the program's key before the log's first line;
// the log records its identity there.
class LogTest : public MachineTest {
protected:
    static void StartLog() {
        host::CreateKey(kProgramKey);
        MachineTest::StartLog();
    }
};

const std::string& kLogPath = kLogFile;
const std::string kPrevious = "C:\\users\\tester\\Temp\\pkgmend-previous.log";

TEST_F(LogTest, OffByDefaultWritesNothing) {
    WriteLog(LOG_ESSENTIAL, "ERROR: nothing (err=%d)\r\n", 5);
    CloseLogFile();
    EXPECT_FALSE(host::Exists(kLogPath));
    EXPECT_EQ("", host::Stdout());
    EXPECT_EQ(0, host::CallCount(host::Api::CreateFileW));
}

TEST_F(LogTest, EnabledLogCreatesTheFileAtTheFirstLineOnly) {
    StartLog();
    EXPECT_EQ(kLogPath, host::Utf8(LogFilePath()));
    EXPECT_FALSE(host::Exists(kLogPath)) << "no file before the first line";
    WriteLog(LOG_TRACE, "-->{%s}\r\n", "CheckDriverVersion");
    WriteLog(LOG_ESSENTIAL, "OldVersion=%d.%d.%d.%d\r\n", 2, 1, 0, 0);
    EXPECT_EQ(1, host::CallCount(host::Api::CreateFileW));
    CloseLogFile();
    EXPECT_EQ("-->{CheckDriverVersion}\r\nOldVersion=2.1.0.0\r\n", LogText());
    EXPECT_EQ(LogText(), host::Stdout()) << "standard output carries the same bytes";
    EXPECT_EQ(0, host::OpenHandles());
}

TEST_F(LogTest, ThresholdFiltersByLevel) {
    SetLogFile(kLogFileW.c_str(), LOG_INFO);
    WriteLog(LOG_ESSENTIAL, "essential\r\n");
    WriteLog(1, "one\r\n");
    WriteLog(LOG_INFO, "info\r\n");
    WriteLog(LOG_DETAIL, "detail\r\n");
    WriteLog(LOG_TRACE, "trace\r\n");
    CloseLogFile();
    EXPECT_EQ("essential\r\none\r\ninfo\r\n", LogText());
}

TEST_F(LogTest, FreshFilePerRunAndOthersMayRead) {
    host::AddFile(kLogPath, "old content of an earlier run\r\n");
    StartLog();
    WriteLog(LOG_INFO, "new\r\n");
    // Another program may read the log while the run goes on, not write it.
    HANDLE reader = CreateFileW(kLogFileW.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, reader);
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(kLogFileW.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    CloseHandle(reader);
    CloseLogFile();
    EXPECT_EQ("new\r\n", LogText());
    EXPECT_EQ(1, host::CountEntries("C:\\users\\tester\\Temp"))
        << "the new file took the log's name, no other is left: a file this program did not make is not kept";

    // The next run keeps this run's log, one generation, and only that.
    for (const char* line : {"second\r\n", "third\r\n"}) {
        NewProcess();
        StartLog();
        WriteLog(LOG_INFO, "%s", line);
        CloseLogFile();
    }
    EXPECT_EQ("third\r\n", LogText());
    std::string previous;
    ASSERT_TRUE(host::ReadFile(kPrevious, &previous));
    EXPECT_EQ("second\r\n", previous);
    EXPECT_EQ(2, host::CountEntries("C:\\users\\tester\\Temp"));
}

// What stands at the log's name and is not this program's earlier log goes
// by its name, never what it points to or shares its content with; a
// folder, or a name another program holds, stays, and the run's lines go
// into a file of its own under a name no other run's log has, which
// standard output gives.
TEST_F(LogTest, WhatIsPlantedAtTheLogsNameIsReplacedNotWrittenThrough) {
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool atLogsName;  // this run's log took the log's name; else its own
    };
    const std::string kVictim = "C:\\Windows\\System32\\config\\victim.dat";
    const std::string kOwn = "C:\\users\\tester\\Temp\\pkgmend-20261218T210405Z-4660.log";
    const Case cases[] = {
        {"a hard link to another file", [&] { host::AddHardLink(kLogPath, kVictim); }, true},
        {"a link to a file", [&] { host::AddLink(kLogPath, kVictim, false); }, true},
        {"a link to a file that does not exist",
         [&] { host::AddLink(kLogPath, "C:\\Windows\\System32\\config\\planted.dat", false); }, true},
        {"a link to a folder", [&] { host::AddLink(kLogPath, "C:\\Windows\\System32\\config", true); }, false},
        {"a folder", [&] { host::AddFile(kLogPath + "\\inside.txt", "inside"); }, false},
        {"the file, held open by a reader that shares nothing else",
         [&] {
             host::AddFile(kLogPath, "earlier run\r\n");
             host::HoldOpen(kLogPath, GENERIC_READ, FILE_SHARE_READ);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        host::AddFile(kVictim, "system data");
        c.plant();
        std::string outside = host::DumpTree("C:\\Windows");
        StartLog();
        WriteLog(LOG_ESSENTIAL, "line\r\n");
        CloseLogFile();
        std::string victim;
        ASSERT_TRUE(host::ReadFile(kVictim, &victim));
        EXPECT_EQ("system data", victim);
        EXPECT_EQ(outside, host::DumpTree("C:\\Windows")) << "nothing outside the Temp folder changed";
        std::string log;
        ASSERT_TRUE(host::ReadFile(c.atLogsName ? kLogPath : kOwn, &log));
        EXPECT_EQ("line\r\n", log);
        EXPECT_EQ(c.atLogsName ? "" : "pkgmend: the log's name is held by another program; this run's log is " + kOwn + "\r\n",
                  host::Stdout().substr(0, host::Stdout().size() - 6));
        EXPECT_EQ(c.atLogsName ? 1 : 2, host::CountEntries("C:\\users\\tester\\Temp"))
            << "this run's log, and what stood there when it stays";
        EXPECT_EQ(0, host::OpenHandles());
    }
}

// The recorded identity: volume, file number (high, low) and size, as the file holds them now.
struct Recorded {
    DWORD volume, high, low, size;
};

Recorded RecordedId() {
    host::RegValue value;
    Recorded id = {0, 0, 0, 0};
    if (host::GetValue(kProgramKey, "LogFileId", &value) && value.type == REG_BINARY && value.data.size() == sizeof id)
        memcpy(&id, value.data.data(), sizeof id);
    return id;
}

// A run killed on the way never closes its log: what it recorded when the
// file was made, and after each line, is all the next run has.
TEST_F(LogTest, TheIdentityIsRecordedWhenTheFileIsMadeAndFollowsEveryLine) {
    StartLog();
    WriteLog(LOG_ESSENTIAL, "first\r\n");
    EXPECT_EQ(7u, RecordedId().size) << "recorded before the log is closed";
    WriteLog(LOG_ESSENTIAL, "second\r\n");
    EXPECT_EQ(15u, RecordedId().size);
    EXPECT_NE(0u, RecordedId().volume);
    // Killed here: the next run keeps this log, though it was never closed.
    NewProcess();
    StartLog();
    WriteLog(LOG_ESSENTIAL, "retry\r\n");
    CloseLogFile();
    std::string previous;
    ASSERT_TRUE(host::ReadFile(kPrevious, &previous));
    EXPECT_EQ("first\r\nsecond\r\n", previous);
    EXPECT_EQ("retry\r\n", LogText());
}

// Only the file the run before made, with all it wrote, is moved aside; a
// file that only shares its number, a link to it, or an empty log (a full
// volume) is replaced by name, and the generation before stays.
TEST_F(LogTest, TheEarlierLogIsToldApartForCertain) {
    const std::string kElsewhere = "C:\\canary\\pkgmend.log";
    struct Case {
        const char* what;
        std::function<void()> after;  // what happens between the two runs
        bool kept;                    // the earlier run's log becomes the previous generation
    };
    const Case cases[] = {
        {"nothing", [] {}, true},
        // What a new file made under the freed number of the log would show.
        {"the same number, another size",
         [] {
             Recorded id = RecordedId();
             id.size += 1;
             host::SetValue(kProgramKey, "LogFileId", REG_BINARY, std::string(reinterpret_cast<char*>(&id), sizeof id));
         },
         false},
        // Under Wine a Unix link at the name shows as the file it points to.
        {"a Unix link to the earlier log, moved elsewhere",
         [&] {
             std::string text;
             ASSERT_TRUE(host::ReadFile(kLogPath, &text));
             ASSERT_TRUE(MoveFileExW(kLogFileW.c_str(), host::Utf16(kElsewhere).c_str(), 0));
             host::AddUnixLink(kLogPath, kElsewhere);
         },
         false},
        {"a second name of the earlier log", [&] { host::AddHardLink("C:\\canary\\second.log", kLogPath); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        host::AddDir("C:\\canary");
        host::AddFile(kPrevious, "the generation before\r\n");
        StartLog();
        WriteLog(LOG_ESSENTIAL, "earlier\r\n");
        CloseLogFile();
        NewProcess();
        c.after();
        std::string outside = host::DumpTree("C:\\canary");
        StartLog();
        WriteLog(LOG_ESSENTIAL, "this run\r\n");
        CloseLogFile();
        std::string previous;
        ASSERT_TRUE(host::ReadFile(kPrevious, &previous));
        EXPECT_EQ(c.kept ? "earlier\r\n" : "the generation before\r\n", previous);
        EXPECT_EQ("this run\r\n", LogText());
        EXPECT_EQ(outside, host::DumpTree("C:\\canary")) << "nothing outside the Temp folder changed";
    }
}

TEST_F(LogTest, AnEmptyLogNeverPushesOutTheLastOneWithContent) {
    StartLog();
    WriteLog(LOG_ESSENTIAL, "with content\r\n");
    CloseLogFile();
    // A full volume: the file is made, no line reaches it, twice.
    for (int run = 0; run < 2; ++run) {
        NewProcess();
        host::FailCall(host::Api::WriteFile, 112, {.times = -1});
        StartLog();
        WriteLog(LOG_ESSENTIAL, "lost\r\n");
        CloseLogFile();
        host::ClearFaults();
        EXPECT_EQ("", LogText());
        std::string previous;
        ASSERT_TRUE(host::ReadFile(kPrevious, &previous));
        EXPECT_EQ("with content\r\n", previous);
    }
}

// While the log's name is held, each run's log has a name of its own; past
// three of them the oldest go, and only files of exactly that form.
TEST_F(LogTest, LogsOfTheirOwnNameDoNotPileUp) {
    const std::string kTemp = "C:\\users\\tester\\Temp\\";
    const char* olds[] = {"pkgmend-20261216T000000Z-1.log", "pkgmend-20261217T000000Z-22.log",
                          "pkgmend-20261218T000000Z-333.log", "pkgmend-20261218T120000Z-4.log"};
    for (const char* old : olds) host::AddFile(kTemp + old, old);
    // Of the form but a folder, or a link (to a file outside), or not of the form: they stay.
    host::AddDir(kTemp + "pkgmend-20260101T000000Z-5.log");
    host::AddFile("C:\\canary\\victim.txt", "precious");
    host::AddUnixLink(kTemp + "pkgmend-20260101T000000Z-6.log", "C:\\canary\\victim.txt");
    for (const char* other : {"pkgmend-20260101T000000Z-.log", "pkgmend-2026010T000000Z-7.log",
                              "pkgmend-20260101T000000Z-8.log.txt", "pkgmend-20260101T000000Z-9x.log"})
        host::AddFile(kTemp + other, "not ours");
    host::AddFile(kLogPath, "held\r\n");
    host::HoldOpen(kLogPath, GENERIC_READ, FILE_SHARE_READ);
    StartLog();
    WriteLog(LOG_ESSENTIAL, "line\r\n");
    CloseLogFile();

    for (const char* gone : {olds[0], olds[1]}) EXPECT_FALSE(host::Exists(kTemp + gone)) << gone;
    for (const char* kept : {olds[2], olds[3]}) EXPECT_TRUE(host::Exists(kTemp + kept)) << kept;
    std::string own;
    ASSERT_TRUE(host::ReadFile(kTemp + "pkgmend-20261218T210405Z-4660.log", &own));
    EXPECT_EQ("line\r\n", own);
    EXPECT_TRUE(host::Exists(kTemp + "pkgmend-20260101T000000Z-5.log"));
    EXPECT_TRUE(host::Exists(kTemp + "pkgmend-20260101T000000Z-6.log"));
    std::string victim;
    ASSERT_TRUE(host::ReadFile("C:\\canary\\victim.txt", &victim));
    EXPECT_EQ("precious", victim);
    EXPECT_EQ(4 + 3 + 2 + 1, host::CountEntries("C:\\users\\tester\\Temp"))
        << "the others, three logs of their own name, the folder and the link, the held log";
    EXPECT_EQ(0, host::OpenHandles());
}

TEST_F(LogTest, NamesPlantedWhereTheNewFileWouldGoAreNotUsed) {
    // Every name the run tries first is taken; links among them are not followed.
    for (const char* taken : {"~pm1234.tmp", "~pm1235.tmp"}) {
        host::AddLink(std::string("C:\\users\\tester\\Temp\\") + taken, "C:\\elsewhere\\x.txt", false);
    }
    StartLog();
    WriteLog(LOG_ESSENTIAL, "line\r\n");
    CloseLogFile();
    EXPECT_EQ("line\r\n", LogText());
    EXPECT_FALSE(host::Exists("C:\\elsewhere\\x.txt"));
    EXPECT_EQ(3, host::CallCount(host::Api::CreateFileW));
}

TEST_F(LogTest, LongLinesAreCutButKeepTheirEnding) {
    struct Case {
        size_t argument;  // characters of "%s" in "%s\r\n"
        size_t written;
    };
    const Case cases[] = {{252, 254}, {253, 255}, {254, 255}, {1000, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        Fresh();
        StartLog();
        std::string argument(c.argument, 'x');
        WriteLog(LOG_ESSENTIAL, "%s\r\n", argument.c_str());
        WriteLog(LOG_ESSENTIAL, "next\r\n");
        CloseLogFile();
        std::string text = LogText();
        ASSERT_EQ(c.written + 6, text.size());
        EXPECT_EQ(std::string(c.written - 2, 'x') + "\r\n" + "next\r\n", text);
        EXPECT_EQ(text, host::Stdout());
    }
}

TEST_F(LogTest, CommandLineAtTheLimitIsCutTo255) {
    StartLog();
    std::string command = "C:\\" + std::string(256, 'c');  // 259 characters
    WriteLog(LOG_ESSENTIAL, "Execute command - [%s]\r\n", command.c_str());
    CloseLogFile();
    std::string expected = ("Execute command - [" + command).substr(0, 253) + "\r\n";
    EXPECT_EQ(expected, LogText());
}

TEST_F(LogTest, PercentInArgumentsIsWrittenUnchanged) {
    StartLog();
    WriteLog(LOG_ESSENTIAL, "Execute command - [%s]\r\n", "C:\\100%\\%s%d%n%%\\setup.exe");
    CloseLogFile();
    EXPECT_EQ("Execute command - [C:\\100%\\%s%d%n%%\\setup.exe]\r\n", LogText());
    EXPECT_EQ(LogText(), host::Stdout());
}

TEST_F(LogTest, FailedOpenLosesTheLineFromTheFileOnlyAndIsRetriedBoundedTimes) {
    struct Case {
        int failures;
        std::string file;
        int attempts;
    };
    const Case cases[] = {
        {2, "3\r\n4\r\n", 3},
        // A folder that never takes the file costs three attempts, not one per line.
        {-1, "", LOG_OPEN_ATTEMPTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        Fresh();
        host::FailCall(host::Api::CreateFileW, ERROR_SHARING_VIOLATION, {.times = c.failures});
        StartLog();
        for (const char* line : {"1\r\n", "2\r\n", "3\r\n", "4\r\n"}) WriteLog(LOG_ESSENTIAL, "%s", line);
        CloseLogFile();
        EXPECT_EQ(c.attempts, host::CallCount(host::Api::CreateFileW));
        EXPECT_EQ(c.file, LogText());
        EXPECT_EQ("1\r\n2\r\n3\r\n4\r\n", host::Stdout()) << "standard output does not depend on the file";
    }
}

TEST_F(LogTest, FailedWritesAndNoStandardOutputAreNotNoticed) {
    host::SetStdoutAvailable(false);
    host::FailCall(host::Api::WriteFile, 112, {.times = 1});  // disk full, once
    StartLog();
    WriteLog(LOG_ESSENTIAL, "first\r\n");
    WriteLog(LOG_ESSENTIAL, "second\r\n");
    CloseLogFile();
    EXPECT_EQ("second\r\n", LogText());
    EXPECT_EQ("", host::Stdout());
}

TEST_F(LogTest, TempFolderChoosesWhereTheLogGoes) {
    struct Case {
        const char* what;
        bool set;
        std::string temp;
        const char* expected;
    };
    const Case cases[] = {
        {"set", true, "D:\\tmp", "D:\\tmp\\pkgmend.log"},
        {"unset", false, "", ".\\pkgmend.log"},
        {"empty", true, "", ".\\pkgmend.log"},
        {"fills the buffer", true, "C:\\" + std::string(257, 't'), ".\\pkgmend.log"},
        {"longer than the buffer", true, "C:\\" + std::string(400, 't'), ".\\pkgmend.log"},
        {"no room for the name", true, "C:\\" + std::string(250, 't'), ".\\pkgmend.log"},
        {"room for the name exactly", true, "C:\\" + std::string(244, 't'),
         nullptr},  // 247 + 12 = 259 characters: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewProcess();
        if (c.set) {
            host::SetEnv("Temp", c.temp);
        } else {
            host::UnsetEnv("Temp");
        }
        EnableLogging();
        std::string expected = c.expected ? c.expected : c.temp + "\\pkgmend.log";
        EXPECT_EQ(expected, host::Utf8(LogFilePath()));
    }
}

// The folder "Temp" names, whatever the code page makes of its name: its
// look-alike (C:\tmpL) is another folder, which anybody may have made.
TEST_F(LogTest, TempNamedWithLettersTheCodePageLacks) {
    for (const char* temp : {"C:\\tmp\xC5\x81", "C:\\tmp\xD0\x9F\xD1\x80\xD0\xB8", "C:\\tmp\xEF\xBC\xBC..\xEF\xBC\xBCx"}) {
        SCOPED_TRACE(temp);
        Fresh();
        host::AddDir(temp);
        host::AddDir("C:\\tmpL");
        host::AddDir("C:\\tmp?");
        host::AddDir("C:\\x");
        host::SetEnv("Temp", temp);
        StartLog();
        WriteLog(LOG_ESSENTIAL, "here\r\n");
        CloseLogFile();
        std::string text;
        ASSERT_TRUE(host::ReadFile(std::string(temp) + "\\pkgmend.log", &text));
        EXPECT_EQ("here\r\n", text);
        EXPECT_EQ(0, host::CountEntries("C:\\tmpL") + host::CountEntries("C:\\x"));
    }
}

TEST_F(LogTest, UnsetTempWritesIntoTheCurrentFolder) {
    host::UnsetEnv("Temp");
    host::SetCurrentDirectory("C:\\work");
    host::AddDir("C:\\work");
    StartLog();
    WriteLog(LOG_ESSENTIAL, "here\r\n");
    CloseLogFile();
    std::string text;
    ASSERT_TRUE(host::ReadFile("C:\\work\\pkgmend.log", &text));
    EXPECT_EQ("here\r\n", text);
}

}  // namespace

// The log fuzz target writes every message format of the program: a
// format added to a WriteLog call and not to the target's list shows here.
TEST(LogFormatsTest, FuzzTargetCoversEveryMessageFormat) {
    auto read = [](const std::string& path) {
        std::ifstream file(std::string(PKGMEND_SOURCE_DIR) + "/" + path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    const std::string target = read("tests/fuzz/fuzz_log.cc");
    ASSERT_FALSE(target.empty());
    const std::regex call(R"re(WriteLog\(\s*[A-Z_]+,\s*("(?:[^"\\]|\\.)*"))re");
    int formats = 0;
    for (const char* source : {"actions/delete_directory.cpp", "actions/exec.cpp", "actions/install.cpp",
                               "actions/removal.cpp", "app/outcome.cpp", "app/run.cpp", "inspect/config_snapshot.cpp",
                               "inspect/journal.cpp", "inspect/version_check.cpp", "log/log.cpp"}) {
        const std::string text = read(source);
        ASSERT_FALSE(text.empty()) << source;
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it, ++formats) {
            EXPECT_NE(std::string::npos, target.find("    " + (*it)[1].str() + ",\n")) << source << ": " << (*it)[1];
        }
    }
    EXPECT_GT(formats, 40) << "the pattern no longer finds the program's calls";
}
