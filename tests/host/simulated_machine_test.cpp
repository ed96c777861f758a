// The simulated machine's answers, frozen from what a 32-bit process sees
// under Wine (the rows of e2e/measured/wine.tsv, measured by
// e2e/probe/measure.py, words described in e2e/measured/wine.md) and on
// Windows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/win32.h"

namespace {

class SimulatedMachineTest : public MachineTest {};

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// --- the measured rows -----------------------------------------------------

struct Row {
    int line;
    std::string call, situation, result;
};

std::vector<Row> MeasuredRows() {
    std::vector<Row> rows;
    std::ifstream file(PKGMEND_SOURCE_DIR "/e2e/measured/wine.tsv");
    EXPECT_TRUE(file.good()) << "no e2e/measured/wine.tsv";
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t'), second = line.find('\t', tab + 1);
        EXPECT_NE(std::string::npos, second) << "line " << number << " is not call, situation, result";
        if (second == std::string::npos) continue;
        rows.push_back({number, line.substr(0, tab), line.substr(tab + 1, second - tab - 1), line.substr(second + 1)});
    }
    return rows;
}

using Words = std::vector<std::pair<std::string, std::string>>;

Words SplitWords(const std::string& text) {
    Words words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        size_t equals = word.find('=');
        words.emplace_back(word.substr(0, equals), equals == std::string::npos ? "" : word.substr(equals + 1));
        start = end + 1;
    }
    return words;
}

// Values are percent-encoded ("%20" a blank).
std::string Decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// As measure.py writes names: anything but letters, digits and _.-~/\:?* encoded.
std::string Encoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || strchr("_.-~/\\:?*", c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::vector<std::string> Items(const std::string& value) {
    std::vector<std::string> items;
    for (const std::string& item : Split(value, ',')) items.push_back(Decoded(item));
    return items;
}

std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : separator) + items[i];
    return text;
}

// Bytes in run notation: hex bytes, "HHxN" for N of the same.
std::string FromRuns(const std::string& runs) {
    std::string bytes;
    for (const std::string& item : Split(runs, ',')) {
        size_t x = item.find('x');
        int count = x == std::string::npos ? 1 : atoi(item.c_str() + x + 1);
        bytes.append(static_cast<size_t>(count), static_cast<char>(strtoul(item.substr(0, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

std::string ToRuns(const unsigned char* bytes, size_t size) {
    std::vector<std::string> runs;
    for (size_t i = 0; i < size;) {
        size_t j = i;
        while (j < size && bytes[j] == bytes[i]) ++j;
        char run[16];
        if (j - i > 1) snprintf(run, sizeof run, "%02xx%zu", bytes[i], j - i);
        else snprintf(run, sizeof run, "%02x", bytes[i]);
        runs.push_back(run);
        i = j;
    }
    return Joined(runs, ",");
}

// The probe sets the last error to this before each call.
const DWORD kUntouched = 0xdead;

std::string Error(DWORD status) { return status == kUntouched ? "untouched" : std::to_string(status); }

// Access or share letters: r, w, d.
DWORD Letters(const std::string& letters, DWORD r, DWORD w, DWORD d) {
    return (letters.find('r') != std::string::npos ? r : 0) | (letters.find('w') != std::string::npos ? w : 0) |
           (letters.find('d') != std::string::npos ? d : 0);
}

std::string Hex(DWORD value) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// A row's situation made on the simulated machine. The call's own words are
// kept in `args`; the names it made are looked at before and after the call.
struct Situation {
    std::string in;
    std::map<std::string, std::string> args;
    std::vector<std::string> names;  // as the row writes them
    std::vector<std::string> keys;
    std::string key;  // the last one made: values go there

    std::string Path(const std::string& name) const {
        bool absolute = (name.size() > 1 && name[1] == ':') || name.compare(0, 2, "\\\\") == 0;
        return absolute || in.empty() ? name : in + "\\" + name;
    }
    void Track(const std::string& name) {
        for (const std::string& known : names)
            if (Upper(known) == Upper(name)) return;
        names.push_back(name);
    }
    // The key and each of its parents below the first component.
    void TrackKey(const std::string& path) {
        std::vector<std::string> parts = Split(path, '\\');
        for (size_t count = 2; count <= parts.size(); ++count) {
            std::string sub = Joined(std::vector<std::string>(parts.begin(), parts.begin() + count), "\\");
            bool known = false;
            for (const std::string& k : keys) known = known || Upper(k) == Upper(sub);
            if (!known) keys.push_back(sub);
        }
    }
};

// A program that exits with the number after "exit" on its command line.
DWORD ExitAsAsked(const std::string& commandLine) {
    size_t at = commandLine.rfind(" exit ");
    return at == std::string::npos ? 0 : static_cast<DWORD>(strtol(commandLine.c_str() + at + 6, nullptr, 10));
}

// Sets up the words of a situation; the call's words go to `args`.
void MakeSituation(const std::string& text, Situation* s) {
    static const std::set<std::string> kArguments = {"pattern", "path", "access", "share", "disposition", "flags",
                                                     "from", "to", "name", "capacity", "open", "create", "delete",
                                                     "command", "application", "cp", "char", "options"};
    for (const auto& [key, value] : SplitWords(text)) {
        if (key == "in") {
            s->in = Decoded(value);
            host::AddDir(s->in);
        } else if (key == "side") {
            // The simulated machine has one way to make a file.
            EXPECT_TRUE(value == "unix" || value == "windows") << value;
        } else if (key == "dir" || key == "file" || key == "readonly") {
            for (const std::string& name : Items(value)) {
                s->Track(name);
                if (key == "dir") {
                    host::AddDir(s->Path(name));
                } else {
                    host::AddFile(s->Path(name), "1",
                                  FILE_ATTRIBUTE_ARCHIVE | (key == "readonly" ? FILE_ATTRIBUTE_READONLY : 0));
                }
            }
        } else if (key == "link" || key == "hardlink") {
            for (const std::string& item : Items(value)) {
                std::vector<std::string> ends = Split(item, '>');
                ASSERT_EQ(2u, ends.size()) << item;
                s->Track(ends[0]);
                s->Track(ends[1]);
                if (key == "link") host::AddUnixLink(s->Path(ends[0]), s->Path(ends[1]));
                else host::AddHardLink(s->Path(ends[0]), s->Path(ends[1]));
            }
        } else if (key == "hold") {
            std::vector<std::string> parts = Items(value);
            ASSERT_EQ(3u, parts.size()) << value;
            s->Track(parts[0]);
            host::HoldOpen(s->Path(parts[0]), Letters(parts[1], GENERIC_READ, GENERIC_WRITE, DELETE),
                           Letters(parts[2], FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE));
        } else if (key == "env" || key == "envset") {
            // Inherited or set by the process: one environment here.
            std::string assignment = Decoded(value);
            size_t equals = assignment.find('=');
            std::string content = assignment.substr(equals + 1);
            if (content.size() > 2 && content[1] == '*') content = std::string(atoi(content.c_str() + 2), content[0]);
            host::SetEnv(assignment.substr(0, equals), content);
        } else if (key == "key") {
            s->key = Decoded(value);
            s->TrackKey(s->key);
            host::CreateKey(s->key);
        } else if (key == "volatile") {
            HKEY made = nullptr;
            s->TrackKey(Decoded(value));
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, Decoded(value).c_str(), 0, nullptr,
                                                     REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &made, nullptr));
            RegCloseKey(made);
        } else if (key == "value") {
            std::vector<std::string> parts = Split(value, ':');
            ASSERT_EQ(3u, parts.size()) << value;
            static const std::map<std::string, DWORD> kTypes = {
                {"sz", REG_SZ}, {"binary", REG_BINARY}, {"dword", REG_DWORD}, {"multi", REG_MULTI_SZ}, {"qword", REG_QWORD}};
            ASSERT_TRUE(kTypes.count(parts[1])) << "unknown type " << parts[1];
            host::SetValue(s->key, Decoded(parts[0]), kTypes.at(parts[1]), FromRuns(parts[2]));
        } else if (key == "program") {
            host::AddProgram(Decoded(value), ExitAsAsked);
        } else if (kArguments.count(key)) {
            s->args[key] = Decoded(value);
        } else {
            ADD_FAILURE() << "unknown situation word " << key;
        }
    }
}

// --- the state of the row's names, before and after the call ---------------

using State = std::map<std::string, std::optional<std::string>>;  // name: its bytes, if a file

State Files(const Situation& s) {
    State state;
    for (const std::string& name : s.names) {
        std::string content;
        if (!host::Exists(s.Path(name))) continue;
        state[name] = host::ReadFile(s.Path(name), &content) ? std::optional<std::string>(content) : std::nullopt;
    }
    return state;
}

State Keys(const Situation& s) {
    State state;
    for (const std::string& key : s.keys)
        if (host::KeyExists(key)) state[key] = std::nullopt;
    return state;
}

// "gone=", "made=", "changed=" words for what the call did to `names`.
std::vector<std::string> Changes(const State& before, const State& after, const std::vector<std::string>& names) {
    std::vector<std::string> gone, made, changed, words;
    for (const std::string& name : names) {
        bool was = before.count(name) != 0, is = after.count(name) != 0;
        if (was && !is) gone.push_back(Encoded(name));
        if (!was && is) made.push_back(Encoded(name));
        if (was && is && before.at(name) != after.at(name)) changed.push_back(Encoded(name));
    }
    if (!gone.empty()) words.push_back("gone=" + Joined(gone, ","));
    if (!made.empty()) words.push_back("made=" + Joined(made, ","));
    if (!changed.empty()) words.push_back("changed=" + Joined(changed, ","));
    return words;
}

std::vector<std::string> Outcome(BOOL ok) {
    if (ok) return {"ok=yes"};
    return {"ok=no", "error=" + Error(GetLastError())};
}

// --- one handler a call: makes the call as the probe does, gives its words --

using Handler = std::function<std::vector<std::string>(Situation&)>;

std::vector<std::string> FindAll(Situation& s) {
    WIN32_FIND_DATAW entry;
    SetLastError(kUntouched);
    HANDLE find = FindFirstFileW(W(s.Path(s.args["pattern"])).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return Outcome(FALSE);
    std::vector<std::string> names, attributes;
    do {
        names.push_back(Encoded(host::Utf8(entry.cFileName)));
        attributes.push_back(Hex(entry.dwFileAttributes));
    } while (FindNextFileW(find, &entry));
    std::string end = "end=" + Error(GetLastError());
    FindClose(find);
    return {"ok=yes", "names=" + Joined(names, ","), "attributes=" + Joined(attributes, ","), end};
}

std::vector<std::string> Attributes(Situation& s) {
    SetLastError(kUntouched);
    DWORD attributes = GetFileAttributesW(W(s.Path(s.args["path"])).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {"attributes=invalid", "error=" + Error(GetLastError())};
    return {"attributes=" + Hex(attributes)};
}

// A call that changes names: its outcome, then what it did to the row's
// names and to the ones it may make (`makes`).
Handler Changing(std::function<std::vector<std::string>(Situation&)> call, std::vector<const char*> makes = {}) {
    return [call, makes](Situation& s) {
        for (const char* made : makes) s.Track(s.args[made]);
        State before = Files(s);
        std::vector<std::string> words = call(s);
        for (const std::string& word : Changes(before, Files(s), s.names)) words.push_back(word);
        return words;
    };
}

std::vector<std::string> Delete(Situation& s) {
    SetLastError(kUntouched);
    return Outcome(DeleteFileW(W(s.Path(s.args["path"])).c_str()));
}

std::vector<std::string> RemoveFolder(Situation& s) {
    SetLastError(kUntouched);
    return Outcome(RemoveDirectoryW(W(s.Path(s.args["path"])).c_str()));
}

std::vector<std::string> Open(Situation& s) {
    static const std::map<std::string, DWORD> kDispositions = {
        {"oe", OPEN_EXISTING}, {"ca", CREATE_ALWAYS}, {"cn", CREATE_NEW}};
    EXPECT_TRUE(kDispositions.count(s.args["disposition"])) << s.args["disposition"];
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (s.args["flags"] == "reparse" ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    SetLastError(kUntouched);
    HANDLE file = CreateFileW(W(s.Path(s.args["path"])).c_str(),
                              Letters(s.args["access"], GENERIC_READ, GENERIC_WRITE, DELETE),
                              Letters(s.args["share"], FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE), nullptr,
                              kDispositions.count(s.args["disposition"]) ? kDispositions.at(s.args["disposition"]) : 0,
                              flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Outcome(FALSE);
    std::vector<std::string> words = {"ok=yes", "error=" + Error(GetLastError())};
    CloseHandle(file);
    return words;
}

// How the log is put in place: made under a fresh name, moved while open.
std::vector<std::string> MoveNew(Situation& s) {
    std::u16string from = W(s.Path(s.args["from"]));
    HANDLE file = CreateFileW(from.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file) << "the new name could not be made";
    if (file == INVALID_HANDLE_VALUE) return {};
    SetLastError(kUntouched);
    std::vector<std::string> words =
        Outcome(MoveFileExW(from.c_str(), W(s.Path(s.args["to"])).c_str(), MOVEFILE_REPLACE_EXISTING));
    DWORD written = 0;
    WriteFile(file, "2", 1, &written, nullptr);
    CloseHandle(file);
    return words;
}

std::vector<std::string> Environment(Situation& s) {
    DWORD capacity = static_cast<DWORD>(atoi(s.args["capacity"].c_str()));
    std::vector<WCHAR> buffer(capacity + 16, u'#');
    SetLastError(kUntouched);
    DWORD returned = GetEnvironmentVariableW(W(s.args["name"]).c_str(), buffer.data(), capacity);
    std::string copied = "none";
    if (capacity > 0 && buffer[0] != u'#') {
        size_t length = 0;
        while (length < capacity && buffer[length] != 0) ++length;
        copied = std::to_string(length);
    }
    return {"returns=" + std::to_string(returned), "error=" + Error(GetLastError()), "copied=" + copied};
}

std::vector<std::string> OpenKey(Situation& s) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, s.args["open"].c_str(), 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return {"status=" + std::to_string(status)};
}

std::vector<std::string> Query(Situation& s) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, s.args["open"].c_str(), 0, KEY_READ, &key));
    bool buffered = s.args["capacity"] != "null";
    DWORD capacity = buffered ? static_cast<DWORD>(atoi(s.args["capacity"].c_str())) : 0;
    std::vector<unsigned char> buffer(capacity + 4, 0xaa);  // shown to 4 bytes past its end
    DWORD type = kUntouched, size = capacity;
    LSTATUS status =
        RegQueryValueExA(key, s.args["name"].c_str(), nullptr, &type, buffered ? buffer.data() : nullptr, &size);
    RegCloseKey(key);
    std::vector<std::string> words = {"status=" + std::to_string(status)};
    // A failed query leaves type and size undefined.
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        words.push_back("type=" + (type == kUntouched ? std::string("untouched") : std::to_string(type)));
        words.push_back("size=" + std::to_string(size));
    }
    if (buffered) words.push_back("buffer=" + ToRuns(buffer.data(), buffer.size()));
    return words;
}

std::vector<std::string> GetValue(Situation& s) {
    DWORD capacity = static_cast<DWORD>(atoi(s.args["capacity"].c_str()));
    std::vector<unsigned char> buffer(capacity + 4, 0xaa);
    DWORD type = kUntouched, size = capacity;
    LSTATUS status = RegGetValueA(HKEY_LOCAL_MACHINE, s.args["open"].c_str(), s.args["name"].c_str(), RRF_RT_ANY,
                                  &type, buffer.data(), &size);
    std::vector<std::string> words = {"status=" + std::to_string(status)};
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        words.push_back("type=" + (type == kUntouched ? std::string("untouched") : std::to_string(type)));
        words.push_back("size=" + std::to_string(size));
    }
    words.push_back("buffer=" + ToRuns(buffer.data(), buffer.size()));
    return words;
}

std::vector<std::string> SetThroughReadOnlyKey(Situation& s) {
    EXPECT_EQ("read", s.args["access"]);
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, s.args["open"].c_str(), 0, KEY_READ, &key));
    DWORD one = 1;
    LSTATUS status = RegSetValueExA(key, s.args["name"].c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
    RegCloseKey(key);
    return {"status=" + std::to_string(status)};
}

// A registry call that makes or removes keys: its words, then what changed.
Handler ChangingKeys(std::function<std::vector<std::string>(Situation&)> call) {
    return [call](Situation& s) {
        for (const char* named : {"create", "delete"})
            if (s.args.count(named)) s.TrackKey(s.args[named]);
        State before = Keys(s);
        std::vector<std::string> words = call(s);
        for (const std::string& word : Changes(before, Keys(s), s.keys)) words.push_back(word);
        return words;
    };
}

std::vector<std::string> CreateKey(Situation& s) {
    HKEY key = nullptr;
    DWORD disposition = kUntouched;
    DWORD options = s.args["options"] == "volatile" ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
    LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, s.args["create"].c_str(), 0, nullptr, options,
                                     KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return {"status=" + std::to_string(status),
            "disposition=" + (disposition == kUntouched ? std::string("untouched") : std::to_string(disposition))};
}

std::vector<std::string> DeleteKey(Situation& s) {
    return {"status=" + std::to_string(RegDeleteKeyA(HKEY_LOCAL_MACHINE, s.args["delete"].c_str()))};
}

std::vector<std::string> Start(Situation& s) {
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    bool named = s.args.count("application") != 0;
    std::u16string line = W(s.args["command"]);
    std::u16string application = named ? W(s.args["application"]) : u"";
    SetLastError(kUntouched);
    if (!CreateProcessW(named ? application.c_str() : nullptr, line.data(), nullptr, nullptr,
                        FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
        return Outcome(FALSE);
    DWORD code = kUntouched;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, INFINITE));
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {"ok=yes", "exit=" + std::to_string(code)};
}

std::vector<std::string> Render(Situation& s) {
    host::SetCodePage(static_cast<UINT>(atoi(s.args["cp"].c_str())));
    const WCHAR text[] = {static_cast<WCHAR>(strtoul(s.args["char"].c_str() + 2, nullptr, 16)), 0};  // "U+XXXX"
    char bytes[8] = {};
    BOOL used = FALSE;
    int written = WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, sizeof bytes, nullptr, &used);
    // The probe converts the unit alone: the terminator counted here is left out.
    std::string hex;
    for (int i = 0; i + 1 < written; ++i) {
        char byte[4];
        snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(bytes[i]));
        hex += byte;
    }
    return {"bytes=" + (hex.empty() ? std::string("-") : hex), std::string("default=") + (used ? "1" : "0")};
}

const std::map<std::string, Handler>& Handlers() {
    static const std::map<std::string, Handler> handlers = {
        {"FindFirstFileW", FindAll},
        {"GetFileAttributesW", Attributes},
        {"DeleteFileW", Changing(Delete)},
        {"RemoveDirectoryW", Changing(RemoveFolder)},
        {"CreateFileW", Changing(Open, {"path"})},
        {"MoveFileExW", Changing(MoveNew, {"from", "to"})},
        {"GetEnvironmentVariableW", Environment},
        {"RegOpenKeyExA", OpenKey},
        {"RegQueryValueExA", Query},
        {"RegGetValueA", GetValue},
        {"RegSetValueExA", SetThroughReadOnlyKey},
        {"RegCreateKeyExA", ChangingKeys(CreateKey)},
        {"RegDeleteKeyA", ChangingKeys(DeleteKey)},
        {"CreateProcessW", Start},
        {"WideCharToMultiByte", Render},
    };
    return handlers;
}

// Where the simulated machine answers as Windows does and this Wine does
// not: the row as measured, and what the simulated machine gives instead.
struct FollowsWindows {
    const char* call;
    const char* situation;
    const char* wine;
    const char* windows;
};
const FollowsWindows kFollowsWindows[] = {
    // The prefix runs as root, whom Unix lets write into a read-only file.
    {"CreateFileW", R"(in=C:\m side=windows readonly=f path=f access=w share=r disposition=ca)",
     "ok=yes error=183 changed=f", "ok=no error=5"},
    // Wine renames over a read-only file; Windows refuses to replace it.
    {"MoveFileExW", R"(in=C:\m readonly=name from=new to=name)", "ok=yes changed=name", "ok=no error=5 made=new"},
    {"MoveFileExW", R"(in=C:\m side=windows readonly=name from=new to=name)", "ok=yes changed=name",
     "ok=no error=5 made=new"},
};

// Every row of e2e/measured/wine.tsv, set up on a fresh simulated machine:
// the call gives the words Wine gave.
TEST_F(SimulatedMachineTest, AnswersAsMeasured) {
    std::vector<Row> rows = MeasuredRows();
    ASSERT_FALSE(rows.empty());
    std::set<const FollowsWindows*> used;
    for (const Row& row : rows) {
        SCOPED_TRACE("wine.tsv line " + std::to_string(row.line) + ": " + row.call + "  " + row.situation);
        auto handler = Handlers().find(row.call);
        if (handler == Handlers().end()) {
            ADD_FAILURE() << "no handler for the call " << row.call;
            continue;
        }
        Fresh();
        Situation situation;
        MakeSituation(row.situation, &situation);
        std::string expected = row.result;
        for (const FollowsWindows& exception : kFollowsWindows) {
            if (row.call != exception.call || row.situation != exception.situation) continue;
            EXPECT_EQ(exception.wine, row.result) << "re-measured: is the exception still right?";
            expected = exception.windows;
            used.insert(&exception);
        }
        EXPECT_EQ(expected, Joined(handler->second(situation), " "));
        EXPECT_EQ(0, host::OpenHandles());
        EXPECT_EQ(0, host::HandleMisuses());
    }
    EXPECT_EQ(std::size(kFollowsWindows), used.size()) << "an exception names no measured row";
}

// --- what the rows leave out --------------------------------------------------

// The code pages outside the measured characters, and a buffer too small.
TEST_F(SimulatedMachineTest, CodePageRenderingsOutsideTheRows) {
    host::SetCodePage(1252);
    char bytes[16] = {};
    EXPECT_EQ(5, WideCharToMultiByte(CP_ACP, 0, u"a\u4E00\u00E9z", -1, bytes, sizeof bytes, nullptr, nullptr));
    EXPECT_STREQ("a?\xE9z", bytes) << "ASCII as itself, 1252's own letters as themselves, anything else \"?\"";
    // Too small a buffer: what fits, unterminated, and a failure (measured).
    char small[3] = {};
    EXPECT_EQ(0, WideCharToMultiByte(CP_ACP, 0, u"abcdef", -1, small, 3, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(std::string("abc"), std::string(small, 3));
}

// A value is counted and copied in UTF-16 units, not in bytes.
TEST_F(SimulatedMachineTest, EnvironmentValuesAreUtf16) {
    WCHAR buffer[260];
    host::SetEnv("Wide", "C:\\tmp\xC5\x81");  // one UTF-16 unit for the letter
    EXPECT_EQ(7u, GetEnvironmentVariableW(u"Wide", buffer, 260));
    EXPECT_EQ(std::u16string(u"C:\\tmp\u0141"), std::u16string(buffer));
}

// Names that a code page would render as separators or wildcards are
// ordinary letters to the "W" calls.
TEST_F(SimulatedMachineTest, WideNamesAreTakenAsTheyAre) {
    host::AddFile("C:\\dir\\a\xEF\xBC\xBC..\xEF\xBC\xBCx.txt", "inside");
    host::AddFile("C:\\x.txt", "outside");
    host::AddDir("C:\\dir\\\xEF\xBD\x93ub");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(u"C:\\dir\\a*", &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_EQ(std::u16string(u"a\uFF3C..\uFF3Cx.txt"), std::u16string(entry.cFileName));
    FindClose(find);
    EXPECT_TRUE(DeleteFileW(u"C:\\dir\\a\uFF3C..\uFF3Cx.txt"));
    EXPECT_TRUE(host::Exists("C:\\x.txt"));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), GetFileAttributesW(u"C:\\dir\\\uFF53ub"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(u"C:\\dir\\sub"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// A name is replaced by a move, never followed; a new file is never made
// through a link. As Windows does it with its own links (AddLink); how Wine
// treats the Unix links of a prefix is in the measured rows.
TEST_F(SimulatedMachineTest, MovesReplaceNamesAndNewFilesNeverFollowLinks) {
    host::AddFile("C:\\keep\\target.txt", "target");
    struct Case {
        const char* what;
        std::function<void()> plant;
        BOOL moved;
        DWORD status;
    };
    const Case cases[] = {
        {"nothing there", [] {}, TRUE, 0},
        {"a file", [] { host::AddFile("C:\\t\\name", "old"); }, TRUE, 0},
        {"a hard link", [] { host::AddHardLink("C:\\t\\name", "C:\\keep\\target.txt"); }, TRUE, 0},
        {"a link to a file", [] { host::AddLink("C:\\t\\name", "C:\\keep\\target.txt", false); }, TRUE, 0},
        {"a link to a folder", [] { host::AddLink("C:\\t\\name", "C:\\keep", true); }, FALSE, ERROR_ACCESS_DENIED},
        {"a folder", [] { host::AddDir("C:\\t\\name"); }, FALSE, ERROR_ACCESS_DENIED},
        {"a read-only file", [] { host::AddFile("C:\\t\\name", "", FILE_ATTRIBUTE_READONLY); }, FALSE,
         ERROR_ACCESS_DENIED},
        {"a file held open, even with all sharing",
         [] {
             host::AddFile("C:\\t\\name", "old");
             host::HoldOpen("C:\\t\\name", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
         },
         FALSE, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        host::AddFile("C:\\keep\\target.txt", "target");
        host::AddDir("C:\\t");
        c.plant();
        HANDLE file = CreateFileW(u"C:\\t\\new", GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        EXPECT_EQ(c.moved, MoveFileExW(u"C:\\t\\new", u"C:\\t\\name", MOVEFILE_REPLACE_EXISTING));
        if (!c.moved) EXPECT_EQ(c.status, GetLastError());
        DWORD written = 0;
        WriteFile(file, "fresh", 5, &written, nullptr);
        CloseHandle(file);
        std::string text;
        ASSERT_TRUE(host::ReadFile("C:\\keep\\target.txt", &text));
        EXPECT_EQ("target", text) << "what the name stood for is untouched";
        if (c.moved) {
            ASSERT_TRUE(host::ReadFile("C:\\t\\name", &text));
            EXPECT_EQ("fresh", text) << "the handle writes to the file under its new name";
        }
    }

    // CREATE_NEW: with FILE_FLAG_OPEN_REPARSE_POINT any name that exists, a
    // link to nothing included, fails; without it a link is followed.
    Fresh();
    host::AddLink("C:\\t\\dangling", "C:\\made\\through.txt", false);
    host::AddDir("C:\\made");
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(u"C:\\t\\dangling", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
    HANDLE through = CreateFileW(u"C:\\t\\dangling", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, through);
    CloseHandle(through);
    EXPECT_TRUE(host::Exists("C:\\made\\through.txt")) << "without the flag the link is followed";

    EXPECT_EQ(0, host::OpenHandles());
}

// Named mutexes: made, found made (ERROR_ALREADY_EXISTS), held elsewhere
// (a wait of 0 times out), abandoned, refused by their access list.
TEST_F(SimulatedMachineTest, NamedMutexes) {
    HANDLE mine = CreateMutexW(nullptr, FALSE, u"Global\\m");
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mine, 0));
    EXPECT_TRUE(host::MutexHeld("Global\\m"));
    EXPECT_TRUE(ReleaseMutex(mine));
    EXPECT_FALSE(ReleaseMutex(mine)) << "not held any more";
    CloseHandle(mine);
    EXPECT_FALSE(host::MutexExists("Global\\m")) << "gone with its last handle";

    host::AddMutex("Global\\held", host::Maker::System, true);
    HANDLE held = CreateMutexW(nullptr, FALSE, u"Global\\held");
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(held, 0));
    host::AbandonMutex("Global\\held");
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(held, 0));
    EXPECT_TRUE(ReleaseMutex(held));
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetSecurityInfo(held, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                                                 &owner, nullptr, nullptr, nullptr, &descriptor));
    EXPECT_TRUE(IsWellKnownSid(owner, WinLocalSystemSid));
    EXPECT_FALSE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    LocalFree(descriptor);
    CloseHandle(held);

    host::AddMutex("Global\\closed", host::Maker::User, true, false);
    EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, u"Global\\closed"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ(0, host::OpenHandles());
}

}  // namespace
