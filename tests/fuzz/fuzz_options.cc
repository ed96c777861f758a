// The command tail and the option parser on any command line, against a
// model of the name rule, of the tokens and of the phases that run.
//
// Input: byte 0 chooses the code page (bit 0: 932, else 1252) and whether an
// old version is registered (bit 1); the rest is the command line as the
// platform hands it over, up to its first NUL. The checked-in seeds are
// command lines led by one of "0123".
#include <string.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "fuzz_check.h"
#include "tests/phase_recorder.h"
#include "tests/process_state.h"
#include "platform/host/machine.h"

namespace {

using fuzz::Shown;

// How many bytes the character at `at` takes: a lead byte takes the byte
// after it along.
size_t Width(const std::string& text, size_t at, bool dbcs) {
    return dbcs && fuzz::LeadByte932(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

bool IsBlankOrControl(const std::string& text, size_t at, size_t width) {
    return width == 1 && static_cast<unsigned char>(text[at]) <= ' ';
}

// Where the tail begins: after the name (up to the first blank or control
// character outside quotes) and the blanks and control characters after it.
size_t ModelTailOffset(const std::string& line, bool dbcs) {
    bool quoted = false;
    bool inName = true;
    for (size_t at = 0; at < line.size();) {
        size_t width = Width(line, at, dbcs);
        bool blank = IsBlankOrControl(line, at, width);
        if (inName) {
            if (width == 1 && line[at] == '"') {
                quoted = !quoted;
            } else if (!quoted && blank) {
                inName = false;
            }
        }
        if (!inName && !blank) return at;
        at += width;
    }
    return line.size();
}

bool SameIgnoringCase(const std::string& a, const char* b) {
    if (a.size() != strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// The flags the tail's tokens set: tokens are the runs of characters that
// are not blanks, once every TAB byte has become a blank.
RunFlags ModelFlags(std::string tail, bool dbcs) {
    for (char& c : tail) {
        if (c == '\t') c = ' ';
    }
    RunFlags flags = {};
    std::vector<std::string> tokens(1);
    for (size_t at = 0; at < tail.size();) {
        size_t width = Width(tail, at, dbcs);
        if (width == 1 && tail[at] == ' ') {
            if (!tokens.back().empty()) tokens.emplace_back();
        } else {
            tokens.back().append(tail, at, width);
        }
        at += width;
    }
    for (const std::string& token : tokens) {
        if (token.empty()) continue;
        if (SameIgnoringCase(token, "-enable_logging")) {
            flags.LoggingRequested = true;
        } else if (SameIgnoringCase(token, "-uninstall_only")) {
            flags.UninstallOnly = true;
        } else if (SameIgnoringCase(token, "-msi_exit_code")) {
            flags.InstallerExitCode = true;
        } else if (SameIgnoringCase(token, "-install_only")) {
            flags.InstallOnly = true;
        } else if (SameIgnoringCase(token, "-detect_only")) {
            flags.DetectOnly = true;
        } else {
            flags.ShowUsage = true;
        }
    }
    return flags;
}

// The phases of one pass for these flags, in their fixed order.
std::vector<std::string> ModelPhases(const RunFlags& flags, const PhaseAnswers& answers) {
    if (flags.ShowUsage) return {};
    // Detection reads the machine itself: no lock, no phase but the log's.
    if (flags.DetectOnly) {
        if (!flags.LoggingRequested) return {};
        return {"EnableLogging", "CloseLogFile"};
    }
    std::vector<std::string> calls = {"AcquireRunLock"};
    if (!answers.lockFree) return calls;
    if (flags.LoggingRequested) calls.push_back("EnableLogging");
    bool installs = !flags.UninstallOnly;
    if (!flags.InstallOnly) {
        calls.insert(calls.end(), {"InstallerIdle", "CheckDriverVersion"});
        if (!answers.versionFound) {
            calls.push_back("DeleteLeftovers");
        } else {
            calls.push_back("GetCurrentConfig");
            bool ready = true;
            if (!flags.UninstallOnly) {
                calls.push_back("PrepareSetup");
                ready = answers.setupStatus == ERROR_SUCCESS;
            }
            if (ready) calls.push_back("RemoveOldPackage");
            installs = installs && ready;
        }
    } else if (installs) {
        // Installation alone starts the setup only where nothing old is registered.
        calls.insert(calls.end(), {"InstallerIdle", "CheckDriverVersion"});
        installs = !answers.versionFound;
    }
    if (installs) calls.push_back("InstallNewDriver");
    calls.insert(calls.end(), {"RecordOutcome", "CloseLogFile", "ReleaseRunLock"});
    return calls;
}

std::string Joined(const std::vector<std::string>& calls) {
    std::string text;
    for (const std::string& call : calls) text += call + " ";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool dbcs = data[0] & 1;
    PhaseAnswers answers;
    answers.versionFound = (data[0] & 2) != 0;
    answers.setupStatus = (data[0] & 4) == 0 ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
    answers.lockFree = (data[0] & 8) == 0;
    PhaseRecorder::Reset(answers);
    std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    line = line.substr(0, line.find('\0'));

    FreshMachine();
    host::SetCodePage(dbcs ? 932 : 1252);

    // Exact-size copies, so that a read or write past the terminator is an
    // AddressSanitizer finding.
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    char* tail = CommandTail(commandLine.data());
    FUZZ_CHECK(std::string(commandLine.data()) == line, "the command line was changed: %s", Shown(line).c_str());
    FUZZ_CHECK(tail >= commandLine.data() && tail <= commandLine.data() + line.size(), "tail outside the line");
    size_t offset = static_cast<size_t>(tail - commandLine.data());
    FUZZ_CHECK(offset == ModelTailOffset(line, dbcs), "tail at %zu, model %zu: %s", offset,
               ModelTailOffset(line, dbcs), Shown(line).c_str());
    FUZZ_CHECK(*tail == '\0' || static_cast<unsigned char>(*tail) > ' ', "tail starts with a blank");

    const std::string tailText = line.substr(offset);
    std::vector<char> tailBuffer(tailText.begin(), tailText.end());
    tailBuffer.push_back('\0');
    const int exitCode = RunSequence(reinterpret_cast<HINSTANCE>(0x400000), tailBuffer.data(), PhaseRecorder::kPhases);
    for (size_t i = 0; i < tailText.size(); ++i) {
        FUZZ_CHECK(tailBuffer[i] != '\t', "a TAB survived parsing at %zu", i);
    }

    const RunFlags expected = ModelFlags(tailText, dbcs);
    FUZZ_CHECK(g_runFlags.ShowUsage == expected.ShowUsage && g_runFlags.LoggingRequested == expected.LoggingRequested &&
                   g_runFlags.UninstallOnly == expected.UninstallOnly && g_runFlags.InstallOnly == expected.InstallOnly,
               "flags usage=%d logging=%d uninstall=%d install=%d, model %d %d %d %d for %s", g_runFlags.ShowUsage,
               g_runFlags.LoggingRequested, g_runFlags.UninstallOnly, g_runFlags.InstallOnly, expected.ShowUsage,
               expected.LoggingRequested, expected.UninstallOnly, expected.InstallOnly, Shown(tailText).c_str());
    // Without -msi_exit_code always 0; with it, this pass's outcome.
    // Detection's code is its answer, with or without the option: a fresh
    // machine has no old version and no new package. A usage box is an
    // invalid command line.
    int expectedCode = 0;
    const bool removes = !expected.UninstallOnly && !expected.InstallOnly;
    const bool installsOnly = expected.InstallOnly && !expected.UninstallOnly;
    if (expected.ShowUsage) {
        expectedCode = expected.InstallerExitCode ? 1639 : 0;
    } else if (expected.DetectOnly) {
        expectedCode = 2;
    } else if (expected.InstallerExitCode) {
        expectedCode = !answers.lockFree ? 1618
                       : (answers.versionFound && ((removes && answers.setupStatus != ERROR_SUCCESS) || installsOnly))
                           ? 1603
                           : 0;
    }
    FUZZ_CHECK(exitCode == expectedCode, "exit code %d, model %d for %s", exitCode, expectedCode, Shown(tailText).c_str());
    const std::vector<std::string> phases = ModelPhases(expected, answers);
    FUZZ_CHECK(PhaseRecorder::calls == phases, "phases [%s], model [%s]", Joined(PhaseRecorder::calls).c_str(),
               Joined(phases).c_str());
    FUZZ_CHECK(host::MessageBoxes().size() == (expected.ShowUsage ? 1u : 0u), "%zu usage boxes",
               host::MessageBoxes().size());
    FUZZ_CHECK(host::OpenHandles() == 0 && host::HandleMisuses() == 0, "handles");
    return 0;
}
