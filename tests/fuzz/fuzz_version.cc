// The installed-version check on any "DisplayVersion" value: any bytes, any
// length, any type, in either uninstall entry. The whole log of the check
// and its answer are compared with a model of the parsing.
//
// Input: byte 0 picks the value's type; byte 1 says where it is stored
// (bits 0-1: InstallShield entry only, Windows Installer entry only, both,
// or InstallShield entry with a Windows Installer key that has no value),
// the code page (bit 2: 932) and the buffer size of a direct
// GetDisplayVersion call (bits 3-7, in steps of 5 from 1); the rest is the
// value's bytes.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "tests/process_state.h"
#include "tests/test_paths.h"
#include "package/package.h"
#include "inspect/version_check.h"
#include "log/log.h"
#include "platform/host/machine.h"

namespace {

using fuzz::Logged;
using fuzz::Shown;

const std::string& kLogPath = kLogFile;
const DWORD kTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD, REG_NONE, 0x7FFF1234};

// The text the check reads: the bytes that fitted, ended at the first NUL,
// and never longer than the buffer less its terminator.
std::string ModelText(const std::string& value, size_t capacity) {
    std::string text = value.substr(0, value.size() < capacity ? value.size() : capacity - 1);
    return text.substr(0, text.find('\0'));
}

// The platform's StrToIntA: a leading '-' or digit, then decimal digits,
// wrapping at 32 bits; anything else is 0.
int32_t ModelNumber(const std::string& text) {
    size_t i = 0;
    bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

// The four components: split at the first full stops that are characters of
// their own (not the second byte of a double-byte character); missing ones
// are empty.
std::vector<std::string> ModelComponents(const std::string& text, bool dbcs) {
    std::vector<std::string> components(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (dbcs && fuzz::LeadByte932(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
            components.back() += text.substr(i, 2);
            ++i;
        } else if (text[i] == '.') {
            if (components.size() == 4) break;  // text after a fourth full stop is ignored
            components.emplace_back();
        } else {
            components.back() += text[i];
        }
    }
    components.resize(4);
    return components;
}

std::string Line(const char* format, const fuzz::Argument* arguments) {
    return Logged(fuzz::Expand(format, arguments));
}

// The lines of one GetVersionInfo call, and whether it found an affected version.
std::string ModelEntry(const char* keyPath, const char* versionFormat, int content, const std::string& value,
                       bool dbcs, bool* affected) {
    const fuzz::Argument path[] = {{keyPath, 0}};
    std::string log = "-->{GetVersionInfo}\r\n-->{GetDisplayVersion}\r\n" + Line("Open registry key - [%s]\r\n", path);
    if (content == 0) {
        const fuzz::Argument args[] = {{keyPath, 0}, {"", static_cast<int32_t>(ERROR_FILE_NOT_FOUND)}};
        log += Line("ERROR: RegOpenKeyEx failed (%s, err=%d)\r\n", args);
    } else if (content == 1 || value.size() > 128) {
        const fuzz::Argument args[] = {{"DisplayVersion", 0},
                                       {"", static_cast<int32_t>(content == 1 ? ERROR_FILE_NOT_FOUND : ERROR_MORE_DATA)}};
        log += Line("ERROR: RegQueryValueEx failed (%s, err=%d)\r\n", args);
    }
    log += "<--{GetDisplayVersion}\r\n";
    if (content != 2 || value.size() > 128) return log + "<--{GetVersionInfo}\r\n";

    std::vector<std::string> components = ModelComponents(ModelText(value, 128), dbcs);
    int32_t quad[4];
    for (int i = 0; i < 4; ++i) {
        quad[i] = ModelNumber(components[i]);
        const fuzz::Argument args[] = {{"", i}, {components[i].c_str(), 0}, {"", quad[i]}};
        log += Line("[%d] %s --> %d\r\n", args);
    }
    log += "<--{GetVersionInfo}\r\n";
    const fuzz::Argument parts[] = {{"", quad[0]}, {"", quad[1]}, {"", quad[2]}, {"", quad[3]}};
    log += Line(versionFormat, parts);
    if (quad[0] == 2 && (quad[1] == 0 || quad[1] == 1)) *affected = true;
    return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const DWORD type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const int where = data[1] & 3;
    const bool dbcs = (data[1] & 4) != 0;
    const DWORD capacity = 1 + 5u * (data[1] >> 3);
    const std::string value(reinterpret_cast<const char*>(data + 2), size - 2);

    FreshMachine();
    host::SetCodePage(dbcs ? 932 : 1252);
    // 0: no key, 1: key without the value, 2: the value.
    const int installShield = where == 1 ? 0 : 2;
    const int installer = where == 0 ? 0 : where == 3 ? 1 : 2;
    if (installShield == 2) host::SetValue(kInstallShieldEntry, "DisplayVersion", type, value);
    if (installer == 2) host::SetValue(kInstallerEntry, "DisplayVersion", type, value);
    if (installer == 1) host::CreateKey(kInstallerEntry);

    // Straight into a buffer of the chosen size, filled with a sentinel: the
    // text ends within the bytes read and nothing past the buffer is written.
    std::vector<char> buffer(capacity, static_cast<char>(0xbd));
    DWORD bytes = capacity;
    DWORD status = GetDisplayVersion(kInstallShieldEntry, buffer.data(), &bytes);
    if (installShield != 2) {
        FUZZ_CHECK(status == ERROR_FILE_NOT_FOUND, "status %u without an entry", static_cast<unsigned>(status));
    } else if (value.size() > capacity) {
        FUZZ_CHECK(status == ERROR_MORE_DATA, "status %u for %zu bytes into %u", static_cast<unsigned>(status),
                   value.size(), static_cast<unsigned>(capacity));
    } else {
        FUZZ_CHECK(status == 0, "status %u for %zu bytes into %u", static_cast<unsigned>(status), value.size(),
                   static_cast<unsigned>(capacity));
        const std::string expected = ModelText(value, capacity);
        FUZZ_CHECK(memchr(buffer.data(), '\0', capacity) != nullptr, "text not terminated in %u bytes",
                   static_cast<unsigned>(capacity));
        FUZZ_CHECK(std::string(buffer.data()) == expected, "text %s, model %s", Shown(buffer.data()).c_str(),
                   Shown(expected).c_str());
    }

    SetLogFile(host::Utf16(kLogPath).c_str(), LOG_TRACE);
    RegisteredPackage registered;
    const bool found = CheckDriverVersion(&registered);
    CloseLogFile();

    bool affected = false;
    std::string expected = "-->{CheckDriverVersion}\r\n";
    expected += ModelEntry(kInstallShieldEntry, "OldVersion=%d.%d.%d.%d\r\n", installShield, value, dbcs, &affected);
    expected += ModelEntry(kInstallerEntry, "NewVersion=%d.%d.%d.%d\r\n", installer, value, dbcs, &affected);
    expected += "<--{CheckDriverVersion}\r\n";
    std::string log;
    host::ReadFile(kLogPath, &log);
    FUZZ_CHECK(log == expected, "log\n%s\nmodel\n%s", Shown(log).c_str(), Shown(expected).c_str());
    FUZZ_CHECK(found == affected, "check %d, model %d for %s", found, affected, Shown(value).c_str());
    FUZZ_CHECK(host::OpenHandles() == 0 && host::HandleMisuses() == 0, "a key was left open or misused");
    return 0;
}
