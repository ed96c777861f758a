#include "log/log.h"

#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

namespace {

class LogTest : public MachineTest {};

const char kLogPath[] = "C:\\users\\tester\\Temp\\pkgmend.log";

TEST_F(LogTest, OffByDefaultWritesNothing) {
    WriteLog(LOG_ESSENTIAL, "ERROR: nothing (err=%d)\r\n", 5);
    CloseLogFile();
    EXPECT_FALSE(host::Exists(kLogPath));
    EXPECT_EQ("", host::Stdout());
    EXPECT_EQ(0, host::CallCount(host::Api::CreateFileA));
}

TEST_F(LogTest, EnabledLogCreatesTheFileAtTheFirstLineOnly) {
    StartLog();
    EXPECT_STREQ(kLogPath, LogFilePath());
    EXPECT_FALSE(host::Exists(kLogPath)) << "no file before the first line";
    WriteLog(LOG_TRACE, "-->{%s}\r\n", "CheckDriverVersion");
    WriteLog(LOG_ESSENTIAL, "OldVersion=%d.%d.%d.%d\r\n", 2, 1, 0, 0);
    EXPECT_EQ(1, host::CallCount(host::Api::CreateFileA));
    CloseLogFile();
    EXPECT_EQ("-->{CheckDriverVersion}\r\nOldVersion=2.1.0.0\r\n", LogText());
    EXPECT_EQ(LogText(), host::Stdout()) << "standard output carries the same bytes";
    EXPECT_EQ(0, host::OpenHandles());
}

TEST_F(LogTest, ThresholdFiltersByLevel) {
    SetLogFile(kLogPath, LOG_INFO);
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
    EXPECT_NE(INVALID_HANDLE_VALUE, CreateFileA(kLogPath, GENERIC_READ, FILE_SHARE_READ | 0x2, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(kLogPath, GENERIC_WRITE, FILE_SHARE_READ | 0x2, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    CloseLogFile();
    EXPECT_EQ("new\r\n", LogText());
}

TEST_F(LogTest, LongLinesAreCutButKeepTheirEnding) {
    struct Case {
        size_t argument;  // characters of "%s" in "%s\r\n"
        size_t written;
    };
    const Case cases[] = {{252, 254}, {253, 255}, {254, 255}, {1000, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        host::Reset();
        ResetLogState();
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

TEST_F(LogTest, FailedOpenLosesTheLineAndRetriesAtTheNext) {
    host::FailCall(host::Api::CreateFileA, ERROR_SHARING_VIOLATION, {.times = 2});
    StartLog();
    WriteLog(LOG_ESSENTIAL, "lost 1\r\n");
    WriteLog(LOG_ESSENTIAL, "lost 2\r\n");
    WriteLog(LOG_ESSENTIAL, "kept\r\n");
    CloseLogFile();
    EXPECT_EQ(3, host::CallCount(host::Api::CreateFileA));
    EXPECT_EQ("kept\r\n", LogText());
    EXPECT_EQ("kept\r\n", host::Stdout());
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
        ResetLogState();
        if (c.set) {
            host::SetEnv("Temp", c.temp);
        } else {
            host::UnsetEnv("Temp");
        }
        EnableLogging();
        std::string expected = c.expected ? c.expected : c.temp + "\\pkgmend.log";
        EXPECT_EQ(expected, LogFilePath());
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
