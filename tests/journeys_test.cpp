// Every journey folder (journeys/, format in journeys/README.md) on the
// simulated machine, through the one reader (qualify/journey_reader.h): the
// packages modelled as old_package.h models them, pkgmend run through
// WinMain from its tool folder.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "fixture.h"
#include "old_package.h"
#include "qualify/journey_reader.h"

namespace {

namespace fs = std::filesystem;

char* Copied(const std::string& bytes, size_t* size) {
    char* data = static_cast<char*>(malloc(bytes.size() + 1));
    memcpy(data, bytes.data(), bytes.size());
    data[bytes.size()] = 0;
    *size = bytes.size();
    return data;
}

std::string EnvOf(const char16_t* name) {
    WCHAR value[512];
    DWORD length = GetEnvironmentVariableW(name, value, 512);
    return length > 0 && length < 512 ? host::Utf8(value) : std::string();
}

// The simulated machine's side of a journey.
struct SimulatedMachine {
    fs::path folder;
    std::string programFiles, system, temp;
    // Whether Windows Installer knows the old package: an uninstall entry
    // that before.reg makes alone is one it does not know (1605).
    bool oldPackageKnown = false;

    static SimulatedMachine& Of(void* self) { return *static_cast<SimulatedMachine*>(self); }

    static char* Read(void* self, const char* file, size_t* size) {
        std::ifstream in(Of(self).folder / file, std::ios::binary);
        if (!in) return nullptr;
        std::stringstream text;
        text << in.rdbuf();
        return Copied(text.str(), size);
    }

    // "old2x.msi ADDLOCAL=... NAME=VALUE...", modelled as old_package.h does.
    static void Install(void* self, const char* package, const char* properties, JText* problems) {
        if (strcmp(package, "old20.msi") != 0 && strcmp(package, "old21.msi") != 0) {
            jt_printf(problems, "the simulated machine has no model of %s\n", package);
            return;
        }
        old_package::Choices choices;
        std::stringstream words(properties);
        std::string word;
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
            else jt_printf(problems, "unknown property %s\n", name.c_str());
        }
        old_package::InstallPackage(choices, strcmp(package, "old20.msi") == 0 ? "2.0.0.0" : "2.1.0.0");
        Of(self).oldPackageKnown = true;
    }

    // msiexec /x of the old package, as Windows Installer answers it.
    void AddMsiexec() {
        host::AddProgram(old_package::kMsiexec, [this](const std::string&) -> DWORD {
            if (!oldPackageKnown) return 1605;  // not installed
            oldPackageKnown = false;
            old_package::RemoveAsWindowsInstallerDoes();
            return 0;
        });
    }

    static void MakeFile(void*, const char* path, JText*) { host::AddFile(path, "made by the journey\r\n"); }
    static void PlaceTool(void*, const char* folder, JText*) { host::AddFile(std::string(folder) + "\\pkgmend.exe", "MZ"); }
    static void PlaceSetup(void*, const char* folder, const char* name, JText*) {
        old_package::AddNewPackageSetup(std::string(folder) + "\\" + name);
    }

    static void SetKey(void*, const char* key, int remove, JText*) {
        if (remove) host::ImportReg(std::string("[-HKEY_LOCAL_MACHINE\\") + key + "]\n");
        else host::CreateKey(key);
    }
    static void SetValue(void*, const char* key, const char* name, const JValue* value, JText*) {
        if (!value) host::ImportReg(std::string("[HKEY_LOCAL_MACHINE\\") + key + "]\n\"" + name + "\"=-\n");
        else if (value->type == JOURNEY_DWORD) host::SetDword(key, name, static_cast<DWORD>(value->number));
        else host::SetString(key, name, value->text.p ? value->text.p : "");
    }

    static void RemoveLog(void*) { DeleteFileW(W(kLogFile).c_str()); }
    static int Run(void*, const char* folder, const char* options, unsigned long* code, JText*) {
        NewProcess();
        host::SetModuleFileName(std::string(folder) + "\\pkgmend.exe");
        host::SetCurrentDirectory(folder);
        host::SetCommandLine("\"" + std::string(folder) + "\\pkgmend.exe\" " + options);
        *code = static_cast<unsigned long>(
            WinMain(reinterpret_cast<HINSTANCE>(0x400000), nullptr, const_cast<LPSTR>(""), 1));
        return 1;
    }
    static char* ReadLog(void*, size_t* size) {
        std::string text;
        return host::ReadFile(kLogFile, &text) ? Copied(text, size) : nullptr;
    }

    static void InCodePage(void*, const char* line, JText* out) {
        std::u16string wide = host::Utf16(line);
        char text[4096];
        int length = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.c_str()), -1, text, sizeof text,
                                         nullptr, nullptr);
        if (length > 1) jt_addn(out, text, static_cast<size_t>(length - 1));
    }
    static int KeyExists(void*, const char* key) { return host::KeyExists(key); }
    static int Query(void*, const char* key, const char* name, JValue* got) {
        host::RegValue value;
        if (!host::GetValue(key, name, &value)) return 0;
        got->type = value.type;
        got->size = value.data.size();
        if (value.type == REG_DWORD && value.data.size() == 4) {
            DWORD number;
            memcpy(&number, value.data.data(), 4);
            got->number = number;
        }
        if (value.type == REG_SZ) jt_add(&got->text, value.data.c_str());  // up to its terminator
        return 1;
    }
    static int PathExists(void*, const char* path) { return host::Exists(path); }
};

std::vector<std::string> ProblemLines(const JText& text) {
    std::vector<std::string> lines;
    std::stringstream in(text.p ? text.p : "");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A journey on a fresh simulated machine: every difference from its folder.
std::vector<std::string> RunJourney(const fs::path& folder) {
    FreshMachine();
    WCHAR system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    SimulatedMachine machine{folder, EnvOf(u"ProgramFiles"), host::Utf8(system), EnvOf(u"TEMP")};
    machine.AddMsiexec();
    using M = SimulatedMachine;
    const JourneyMachine ops = {&machine,      machine.programFiles.c_str(), machine.system.c_str(),
                                machine.temp.c_str(), "C:\\Deploy",         M::Read,
                                M::Install,    M::MakeFile,                  M::PlaceTool,
                                M::PlaceSetup, M::SetKey,                    M::SetValue,
                                M::RemoveLog,  M::Run,                       M::ReadLog,
                                M::InCodePage, M::KeyExists,                 M::Query,
                                M::PathExists};
    JText problems = {};
    Journey* journey = journey_load(&ops, &problems);
    if (problems.n == 0) journey_set_up(journey, &ops, &problems);
    if (problems.n == 0) journey_runs(journey, &ops, &problems);
    if (problems.n == 0) journey_compare(journey, &ops, &problems);
    journey_free(journey);
    EXPECT_EQ(0, host::OpenHandles()) << folder;
    std::vector<std::string> lines = ProblemLines(problems);
    jt_free(&problems);
    return lines;
}

std::vector<std::string> FolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(PKGMEND_SOURCE_DIR) / "journeys"))
        if (fs::exists(entry.path() / "before.txt")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& p : problems) text += p + "\n";
    return text;
}

class JourneysTest : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override { ResetLogState(); }
};

TEST_P(JourneysTest, RunsAsItsFolderSays) {
    const auto problems = RunJourney(fs::path(PKGMEND_SOURCE_DIR) / "journeys" / GetParam());
    EXPECT_TRUE(problems.empty()) << Joined(problems);
}

INSTANTIATE_TEST_SUITE_P(Folders, JourneysTest, ::testing::ValuesIn(FolderNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// expected.log with its middle line changed.
std::string ChangeMiddleLine(std::string text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    lines[lines.size() / 2] += " (changed)";
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

std::string WithCrLf(std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// A copy of a folder with one file changed: the reader reports that change, and only it.
TEST(JourneyReaderTest, OneChangeInAFolderIsReportedAlone) {
    struct Case {
        const char* file;
        std::string (*change)(std::string text);
        std::string problem;  // the start of the one problem
    };
    const Case cases[] = {
        {"expected.log", ChangeMiddleLine, "log line "},
        // A comment and a blank line change nothing; a value that differs is named.
        {"after.reg", [](std::string text) { return "; a comment\n\n" + text + "\"NoSuchValue\"=dword:00000001\n"; },
         "SOFTWARE\\Talvery Electronics\\pkgmend value \"NoSuchValue\": expected dword:00000001, got none"},
        // With a byte order mark and CR LF line ends.
        {"after.txt", [](std::string text) { return "\xEF\xBB\xBF# a comment\r\n\r\n" + WithCrLf(text) + "exists ${TOOL}\\no-such-file\r\n"; },
         "C:\\Deploy\\Talvery USB3 Driver\\no-such-file missing"},
        {"before.txt", [](std::string text) { return text + "tool Another\n"; }, "before.txt names more than one tool folder"},
        {"runs.txt", [](std::string text) { return text + "pkgmend.exe-not\n"; },
         "runs.txt: a run starts with pkgmend.exe: pkgmend.exe-not"},
        {"after.txt", [](std::string text) { return text + "absent ${NO_SUCH}\n"; }, "unknown placeholder in: ${NO_SUCH}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.problem);
        const fs::path copy = fs::temp_directory_path() / ("pkgmend-journey-" + std::to_string(::getpid()));
        fs::remove_all(copy);
        fs::copy(fs::path(PKGMEND_SOURCE_DIR) / "journeys" / "full-run-21", copy);
        std::stringstream text;
        text << std::ifstream(copy / c.file, std::ios::binary).rdbuf();
        std::ofstream(copy / c.file, std::ios::binary | std::ios::trunc) << c.change(text.str());
        const auto problems = RunJourney(copy);
        fs::remove_all(copy);
        ResetLogState();
        ASSERT_EQ(1u, problems.size()) << Joined(problems);
        EXPECT_EQ(0u, problems[0].find(c.problem)) << problems[0];
    }
}

}  // namespace
