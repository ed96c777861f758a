// Every journey folder (journeys/, format in journeys/README.md) on the
// simulated machine: the packages modelled as old_package.h models them,
// files and registry as the folder says, pkgmend run through WinMain from
// its tool folder, then the log and the machine compared with the folder.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "fixture.h"
#include "old_package.h"

namespace {

namespace fs = std::filesystem;

using Problems = std::vector<std::string>;

const std::string kToolRoot = "C:\\Deploy\\";

std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A file's lines without their ends (LF or CR LF).
Lines TextLines(const std::string& text) {
    Lines lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Lines that are neither blank nor comments.
Lines Directives(const fs::path& path) {
    Lines kept;
    for (const std::string& line : TextLines(ReadText(path)))
        if (line.find_first_not_of(" \t") != std::string::npos && line[0] != '#') kept.push_back(line);
    return kept;
}

std::pair<std::string, std::string> SplitWord(const std::string& line) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos) return {line, ""};
    return {line.substr(0, blank), line.substr(blank + 1)};
}

struct Journey {
    std::string name;
    Lines before;       // before.txt's directives
    std::string beforeReg;
    Lines runs;         // options per run
    Lines expectedLog;
    std::string afterReg;
    Lines afterFiles;
    std::string toolName;
};

Journey Load(const fs::path& folder) {
    Journey j;
    j.name = folder.filename().string();
    j.before = Directives(folder / "before.txt");
    for (const std::string& line : j.before)
        if (SplitWord(line).first == "tool") j.toolName = SplitWord(line).second;
    if (fs::exists(folder / "before.reg")) j.beforeReg = ReadText(folder / "before.reg");
    for (const std::string& line : Directives(folder / "runs.txt")) {
        auto [program, options] = SplitWord(line);
        EXPECT_EQ("pkgmend.exe", program) << j.name << "/runs.txt";
        j.runs.push_back(options);
    }
    j.expectedLog = TextLines(ReadText(folder / "expected.log"));
    j.afterReg = ReadText(folder / "after.reg");
    j.afterFiles = Directives(folder / "after.txt");
    return j;
}

std::string EnvOf(const char16_t* name) {
    WCHAR value[512];
    DWORD length = GetEnvironmentVariableW(name, value, 512);
    return length > 0 && length < 512 ? host::Utf8(value) : std::string();
}

// The placeholders as the simulated machine has them.
std::map<std::string, std::string> Values(const Journey& j) {
    WCHAR system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return {{"PROGRAM_FILES", EnvOf(u"ProgramFiles")},
            {"SYSTEM", host::Utf8(system)},
            {"TEMP", EnvOf(u"TEMP")},
            {"TOOL", kToolRoot + j.toolName}};
}

// ${NAME} replaced; in .reg text escaped for inside quotes.
std::string Resolve(std::string text, const std::map<std::string, std::string>& values, bool reg = false) {
    for (size_t at = text.find("${"); at != std::string::npos; at = text.find("${", at)) {
        size_t end = text.find('}', at);
        auto it = values.find(text.substr(at + 2, end - at - 2));
        if (end == std::string::npos || it == values.end()) {
            ADD_FAILURE() << "unknown placeholder in: " << text;
            return text;
        }
        std::string value;
        for (char c : it->second) {
            if (reg && (c == '\\' || c == '"')) value += '\\';
            value += c;
        }
        text.replace(at, end + 1 - at, value);
        at += value.size();
    }
    return text;
}

// A UTF-8 line as the log shows it: in the system's code page.
std::string InCodePage(const std::string& line) {
    std::u16string wide = host::Utf16(line);
    char text[4096];
    int length = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.c_str()), -1, text, sizeof text,
                                     nullptr, nullptr);
    return length > 0 ? std::string(text, length - 1) : std::string();
}

// "install old2x.msi ADDLOCAL=... NAME=VALUE...", modelled as old_package.h does.
void InstallPackage(const std::string& rest, Problems* problems) {
    std::stringstream words(rest);
    std::string package, word;
    words >> package;
    if (package != "old20.msi" && package != "old21.msi") {
        problems->push_back("the simulated machine has no model of " + package);
        return;
    }
    old_package::Choices choices;
    while (words >> word) {
        auto eq = word.find('=');
        std::string name = word.substr(0, eq), value = word.substr(eq + 1);
        if (name == "ADDLOCAL") {
            choices.utility = value.find("Utility") != std::string::npos;
            choices.monitor = value.find("Monitor") != std::string::npos;
            continue;
        }
        DWORD number = static_cast<DWORD>(std::stoul(value));
        if (name == "SSLINKTIMEOUTMODE") choices.ssLinkTimeoutMode = number;
        else if (name == "PMUTLENABLE") choices.pmUtlEnable = number;
        else if (name == "SELECTIVESUSPENDMODE") choices.selectiveSuspendMode = number;
        else if (name == "DISABLESSLINKPM") choices.disableSSLinkPM = number;
        else problems->push_back("unknown property " + name);
    }
    old_package::InstallPackage(choices, package == "old20.msi" ? "2.0.0.0" : "2.1.0.0");
}

void SetUpMachine(const Journey& j, const std::map<std::string, std::string>& values, Problems* problems) {
    old_package::AddMsiexec();
    for (const std::string& line : j.before) {
        auto [directive, rest] = SplitWord(Resolve(line, values));
        if (directive == "install") InstallPackage(rest, problems);
        else if (directive == "file") host::AddFile(rest, "made by the journey\r\n");
        else if (directive == "tool") host::AddFile(values.at("TOOL") + "\\pkgmend.exe", "MZ");
        else if (directive == "setup") old_package::AddNewPackageSetup(values.at("TOOL") + "\\" + rest);
        else problems->push_back("unknown directive: " + line);
    }
    if (!j.beforeReg.empty()) host::ImportReg(Resolve(j.beforeReg, values, true));
    host::SetModuleFileName(values.at("TOOL") + "\\pkgmend.exe");
    host::SetCurrentDirectory(values.at("TOOL"));
}

// Every run of the journey; the logs they wrote, one after the other.
Lines RunAll(const Journey& j, const std::map<std::string, std::string>& values) {
    Lines log;
    for (const std::string& options : j.runs) {
        DeleteFileW(W(kLogFile).c_str());
        NewProcess();
        host::SetCommandLine("\"" + values.at("TOOL") + "\\pkgmend.exe\" " + options);
        EXPECT_EQ(0, WinMain(reinterpret_cast<HINSTANCE>(0x400000), nullptr, const_cast<LPSTR>(""), 1));
        std::string text;
        if (host::ReadFile(kLogFile, &text))
            for (size_t start = 0, end; start < text.size(); start = end + 2) {
                end = text.find("\r\n", start);
                if (end == std::string::npos) end = text.size();
                log.push_back(text.substr(start, end - start));
            }
    }
    return log;
}

Problems CompareLog(const Journey& j, const std::map<std::string, std::string>& values, const Lines& got) {
    Problems problems;
    const Lines& want = j.expectedLog;
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
        std::string expected = InCodePage(Resolve(want[i], values));
        if (expected != got[i])
            problems.push_back("log line " + std::to_string(i + 1) + ": expected \"" + expected + "\", got \"" + got[i] + "\"");
    }
    if (want.size() != got.size())
        problems.push_back(std::to_string(want.size()) + " log lines expected, " + std::to_string(got.size()) + " written");
    return problems;
}

// The text between the quotes at text[*at] == '"', unescaped.
std::string Quoted(const std::string& text, size_t* at) {
    std::string out;
    size_t i = *at + 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
        out += text[i];
    }
    *at = i + 1;
    return out;
}

Problems CompareMachine(const Journey& j, const std::map<std::string, std::string>& values) {
    Problems problems;
    const std::string root = "HKEY_LOCAL_MACHINE\\";
    std::string key;
    bool keyThere = false;
    for (const std::string& line : TextLines(Resolve(j.afterReg, values, true))) {
        if (line.empty() || line[0] == ';' || line.rfind("Windows Registry Editor", 0) == 0) continue;
        if (line[0] == '[') {
            bool gone = line[1] == '-';
            key = line.substr(gone ? 2 : 1, line.size() - (gone ? 3 : 2)).substr(root.size());
            keyThere = host::KeyExists(key);
            if (keyThere == gone) problems.push_back("key " + key + (gone ? " still there" : " missing"));
            continue;
        }
        if (!keyThere) continue;
        size_t at = 0;
        std::string name = Quoted(line, &at);
        std::string data = line.substr(at + 1);
        host::RegValue value;
        bool there = host::GetValue(key, name, &value);
        std::string want;
        DWORD type = REG_SZ;
        if (data == "-") {
            if (there) problems.push_back(key + " value " + name + " still there");
            continue;
        } else if (data[0] == '"') {
            size_t from = 0;
            want = Quoted(data, &from) + std::string(1, '\0');
        } else if (data.rfind("dword:", 0) == 0) {
            type = REG_DWORD;
            DWORD number = static_cast<DWORD>(std::stoul(data.substr(6), nullptr, 16));
            want.assign(reinterpret_cast<const char*>(&number), 4);
        } else {
            problems.push_back("unsupported value line: " + line);
            continue;
        }
        if (!there || value.type != type || value.data != want)
            problems.push_back(key + " value " + name + ": expected " + data + ", got " +
                               (there ? "type " + std::to_string(value.type) + " \"" + value.data + "\"" : "none"));
    }
    for (const std::string& line : j.afterFiles) {
        auto [directive, path] = SplitWord(Resolve(line, values));
        if (host::Exists(path) != (directive == "exists"))
            problems.push_back(path + (directive == "exists" ? " missing" : " still there"));
    }
    return problems;
}

// A journey on a fresh simulated machine: every difference from its folder.
Problems RunJourney(const fs::path& folder) {
    const Journey j = Load(folder);
    FreshMachine();
    const auto values = Values(j);
    Problems problems;
    SetUpMachine(j, values, &problems);
    Lines log = RunAll(j, values);
    for (const std::string& p : CompareLog(j, values, log)) problems.push_back(p);
    for (const std::string& p : CompareMachine(j, values)) problems.push_back(p);
    EXPECT_EQ(0, host::OpenHandles()) << j.name;
    return problems;
}

std::vector<std::string> FolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(PKGMEND_SOURCE_DIR) / "journeys"))
        if (fs::exists(entry.path() / "before.txt")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const Problems& problems) {
    std::string text;
    for (const std::string& p : problems) text += p + "\n";
    return text;
}

class JourneysTest : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override { ResetLogState(); }
};

TEST_P(JourneysTest, RunsAsItsFolderSays) {
    const Problems problems = RunJourney(fs::path(PKGMEND_SOURCE_DIR) / "journeys" / GetParam());
    EXPECT_TRUE(problems.empty()) << Joined(problems);
}

INSTANTIATE_TEST_SUITE_P(Folders, JourneysTest, ::testing::ValuesIn(FolderNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A copy of a folder with one expected line changed: the reader reports that line, and only it.
TEST(JourneyReaderTest, OneChangedExpectedLineFails) {
    const fs::path copy = fs::temp_directory_path() / ("pkgmend-journey-" + std::to_string(::getpid()));
    fs::remove_all(copy);
    fs::copy(fs::path(PKGMEND_SOURCE_DIR) / "journeys" / "full-run-21", copy);
    Lines lines = TextLines(ReadText(copy / "expected.log"));
    const size_t changed = lines.size() / 2;
    lines[changed] += " (changed)";
    std::ofstream out(copy / "expected.log", std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << "\n";
    out.close();

    const Problems problems = RunJourney(copy);
    fs::remove_all(copy);
    ASSERT_EQ(1u, problems.size()) << Joined(problems);
    EXPECT_EQ(0u, problems[0].find("log line " + std::to_string(changed + 1) + ":")) << problems[0];
    ResetLogState();
}

}  // namespace
