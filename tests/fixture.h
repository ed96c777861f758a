// A fresh simulated machine and a fresh process state for every test, with
// the trace log switched on into the machine's Temp folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/host/machine.h"
#include "process_state.h"
#include "test_paths.h"

using Lines = std::vector<std::string>;

// A UTF-8 text as the "W" calls take it.
inline std::u16string W(const std::string& utf8) { return host::Utf16(utf8); }

// A registry fixture of the Wine suite (e2e/fixtures/NAME), each ${KEY}
// replaced by its value as the suite's harness does, imported into the
// simulated machine.
inline void ImportFixture(const std::string& name, const std::map<std::string, std::string>& values = {}) {
    std::ifstream file(std::string(PKGMEND_SOURCE_DIR) + "/e2e/fixtures/" + name);
    ASSERT_TRUE(file.good()) << "no fixture " << name;
    std::stringstream text;
    text << file.rdbuf();
    std::string reg = text.str();
    for (const auto& value : values) {
        const std::string key = "${" + value.first + "}";
        for (size_t at = reg.find(key); at != std::string::npos; at = reg.find(key, at + value.second.size()))
            reg.replace(at, key.size(), value.second);
    }
    ASSERT_EQ(std::string::npos, reg.find("${")) << "a placeholder of " << name << " has no value";
    host::ImportReg(reg);
}

// The log's path as SetLogFile takes it.
inline const std::u16string kLogFileW = host::Utf16(kLogFile);

// Every entry trace line has its exit line, innermost first, and none is left open.
inline void ExpectTraceNested(const Lines& lines) {
    Lines open;
    for (const std::string& line : lines) {
        if (line.compare(0, 3, "-->") == 0) open.push_back(line.substr(3));
        if (line.compare(0, 3, "<--") == 0) {
            ASSERT_FALSE(open.empty()) << "exit without entry: " << line;
            EXPECT_EQ(open.back(), line.substr(3));
            open.pop_back();
        }
    }
    EXPECT_TRUE(open.empty()) << "no exit line for " << (open.empty() ? "" : open.back());
}

// The lines of log text without their "\r\n"; trace lines left out when asked.
inline Lines LinesOf(const std::string& text, bool withTrace = true) {
    Lines lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        bool trace = line.compare(0, 3, "-->") == 0 || line.compare(0, 3, "<--") == 0;
        if (withTrace || !trace) lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    // A new machine and a new process, for the next row of a table.
    static void Fresh() { FreshMachine(); }
    void TearDown() override {
        NewProcess();
        EXPECT_EQ(0, host::HandleMisuses()) << "a handle was closed twice, with the wrong call, or never opened";
    }

    static void StartLog() { EnableLogging(); }

    // The log file's text as it stands ("" when no file was made).
    static std::string LogText() {
        std::string text;
        host::ReadFile(kLogFile, &text);
        return text;
    }

    // The log file's lines; trace lines left out when asked.
    static Lines LogLines(bool withTrace = true) { return LinesOf(LogText(), withTrace); }
};
