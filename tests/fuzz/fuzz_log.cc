// The trace log with arbitrary arguments in the program's own message
// formats, at any threshold and level, with the file failing to open a few
// times: each call adds exactly the modelled bytes to standard output and,
// once the file is made, to the file (at most 255, "\r\n" at the end of a
// cut line, every "%" of an argument kept as it is); the file is tried a
// bounded number of times.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "tests/process_state.h"
#include "tests/test_paths.h"
#include "log/log.h"
#include "platform/host/machine.h"

namespace {

const std::string& kLogPath = kLogFile;

// Every message format the program writes, and a few of its plain lines.
// LogFormatsTest (tests/log) holds this list to the program's WriteLog calls.
const char* const kFormats[] = {
    "%s",
    "-->{%s}\r\n",
    "<--{%s}\r\n",
    "CurrentConfig=0x%X\r\n",
    "Delete directory - [%s]\r\n",
    "Delete registry key - [%s]\r\n",
    "DeleteDirectory - %s\r\n",
    "DisableSSLinkPM=%d\r\n",
    "ERROR: CreateProcess failed (err=%d)\r\n",
    "ERROR: FindFirstData failed (err=%d)\r\n",
    "ERROR: FindFirstFile failed (err=%d)\r\n",
    "ERROR: GetEnvironmentVariable failed (err=%d)\r\n",
    "ERROR: GetExitCodeProcess failed (err=%d)\r\n",
    "ERROR: GetModuleFileName failed (err=%d)\r\n",
    "ERROR: GetSystemDirectory failed (err=%d)\r\n",
    "ERROR: RegCreateKeyEx failed (err=%d)\r\n",
    "ERROR: RegOpenKeyEx failed (%s, err=%d)\r\n",
    "ERROR: RegQueryValueEx failed (%s) (err=%d)\r\n",
    "ERROR: RegQueryValueEx failed (%s, err=%d)\r\n",
    "ERROR: RegSetValueEx failed (err=%d)\r\n",
    "ERROR: command failed (err=%d)\r\n",
    "ERROR: command line too long (err=%d)\r\n",
    "ERROR: path too long (%s, err=%d)\r\n",
    "Execute command - [%s]\r\n",
    "File - attrib=0x%X, name=%s\r\n",
    "ModuleFileDirectory=[%s]\r\n",
    "ModuleFileName=[%s]\r\n",
    "NewVersion=%d.%d.%d.%d\r\n",
    "OldVersion=%d.%d.%d.%d\r\n",
    "Open file - [%s]\r\n",
    "Open registry key - [%s]\r\n",
    "PMUtlEnable=%d\r\n",
    "RegQueryValueEx failed (%s) (err=%d)\r\n",
    "SSLinkTimeoutMode=%d\r\n",
    "SelectiveSuspendMode=%d\r\n",
    "[%d] %s --> %d\r\n",
    "Command completed successfully\r\n",
    "Utility program not installed\r\n",
    "%s ==> add /v\"%s=1\"\r\n",
    "%s program installed\r\n",
    "%s program not installed\r\n",
    "%s=%d.%d.%d.%d\r\n",
    "%s=%d\r\n",
    "%s=%u\r\n",
    "%sRegQueryValueEx failed (%s) (err=%d)\r\n",
    "An earlier removal did not finish, but a package of the old product code is registered: its folder stays\r\n",
    "Command completed, a restart is needed to finish it (err=%d)\r\n",
    "CurrentConfig=0x%X kept: an earlier run began the removal (%s=%u)\r\n",
    "ERROR: %s failed, the program may outlive this run (err=%d)\r\n",
    "ERROR: %s, nothing removed (err=%d)\r\n",
    "ERROR: RegSetValueEx failed (%s, err=%d)\r\n",
    "ERROR: ResumeThread failed (err=%d)\r\n",
    "ERROR: Windows Installer is still busy with another installation, the rest is left to the next run (err=%d)\r\n",
    "ERROR: the choices cannot be recorded, nothing removed\r\n",
    "ERROR: the information folder is still there, the next run goes on with it\r\n",
    "ERROR: the uninstall entry is still there, the next run goes on with it\r\n",
    "An earlier run removed the old package; its uninstall entry is left\r\n",
    "ERROR: the old package is not removed, its uninstall entry and folder stay (err=%d)\r\n",
    "ERROR: the outcome of this run cannot be recorded (err=%d)\r\n",
    "ERROR: the removal cannot be recorded, nothing removed\r\n",
    "ERROR: the restart cannot be marked, only the lists of pending deletes tell it (err=%d)\r\n",
    "Leftovers of an earlier removal found\r\n",
    "Windows Installer is busy with another installation, waiting up to %u s\r\n",
    "ERROR: the old package is still installed, its removal must run first, nothing installed\r\n",
    "The old package is removed; the setup starts in the run after the restart\r\n",
    "The removal's deletes wait for a restart: the setup starts in the run after it\r\n",
    "ERROR: the setup could not be loaded, a library it needs is missing or unusable (err=0x%X)\r\n",
};
const size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// The conversions of a format, in order ("sd" for "%s ... %d").
std::string Conversions(const char* format) {
    std::string letters;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p == '%' && p[1] != '%') letters += p[1];
        if (*p == '%') ++p;
    }
    return letters;
}

// Calls WriteLog with the arguments the format asks for. The formats are the
// program's own, checked by the compiler where the program writes them.
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#pragma clang diagnostic ignored "-Wformat-security"
void Write(int level, size_t index, const fuzz::Argument* a) {
    const char* format = kFormats[index];
    const std::string letters = Conversions(format);
    if (letters == "") {
        WriteLog(level, format);
    } else if (letters == "s") {
        WriteLog(level, format, a[0].text);
    } else if (letters == "d") {
        WriteLog(level, format, a[0].number);
    } else if (letters == "X") {
        WriteLog(level, format, static_cast<unsigned>(a[0].number));
    } else if (letters == "sd") {
        WriteLog(level, format, a[0].text, a[1].number);
    } else if (letters == "Xs") {
        WriteLog(level, format, static_cast<unsigned>(a[0].number), a[1].text);
    } else if (letters == "dsd") {
        WriteLog(level, format, a[0].number, a[1].text, a[2].number);
    } else if (letters == "u") {
        WriteLog(level, format, static_cast<unsigned>(a[0].number));
    } else if (letters == "ss") {
        WriteLog(level, format, a[0].text, a[1].text);
    } else if (letters == "su") {
        WriteLog(level, format, a[0].text, static_cast<unsigned>(a[1].number));
    } else if (letters == "ssd") {
        WriteLog(level, format, a[0].text, a[1].text, a[2].number);
    } else if (letters == "Xsu") {
        WriteLog(level, format, static_cast<unsigned>(a[0].number), a[1].text, static_cast<unsigned>(a[2].number));
    } else if (letters == "sdddd") {
        WriteLog(level, format, a[0].text, a[1].number, a[2].number, a[3].number, a[4].number);
    } else if (letters == "dddd") {
        WriteLog(level, format, a[0].number, a[1].number, a[2].number, a[3].number);
    } else {
        abort();  // a format this target does not know how to call
    }
}

std::string FileText() {
    std::string text;
    host::ReadFile(kLogPath, &text);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int threshold = input.ConsumeIntegralInRange(-1, 5);
    int openFailures = input.ConsumeIntegralInRange(0, 3);
    const bool stdoutAvailable = input.ConsumeIntegralInRange(0, 7) != 0;

    FreshMachine();
    host::SetStdoutAvailable(stdoutAvailable);
    if (openFailures > 0) {
        host::FaultOptions options;
        options.times = openFailures;
        options.match = "~pm";  // the new file the log is made as
        host::FailCall(host::Api::CreateFileW, ERROR_SHARING_VIOLATION, options);
    }
    SetLogFile(host::Utf16(kLogPath).c_str(), threshold);

    std::string file;     // what the file must hold
    std::string written;  // what standard output must hold: every line, file or no file
    bool open = false;
    int attempts = 0;
    for (int message = 0; message < 16 && input.remaining_bytes() > 0; ++message) {
        const int level = input.ConsumeIntegralInRange(-1, 6);
        const size_t index = input.ConsumeIntegralInRange<size_t>(0, kFormatCount + 1);
        std::string texts[5];
        fuzz::Argument arguments[5];
        for (int i = 0; i < 5; ++i) {
            texts[i] = input.ConsumeRandomLengthString(400);
            texts[i] = texts[i].substr(0, texts[i].find('\0'));
            arguments[i] = {texts[i].c_str(), input.ConsumeIntegral<int32_t>()};
        }
        // Each argument of the model in the order the format takes them.
        const char* format = index < kFormatCount ? kFormats[index] : index == kFormatCount ? "-->{%s}\r\n" : "<--{%s}\r\n";
        const std::string letters = Conversions(format);
        fuzz::Argument ordered[5];
        for (size_t i = 0; i < letters.size(); ++i) ordered[i] = arguments[i];

        const int opensBefore = host::CallCount(host::Api::CreateFileW);
        const size_t fileBefore = FileText().size();
        const size_t stdoutBefore = host::Stdout().size();
        if (index < kFormatCount) {
            Write(level, index, ordered);
        } else if (index == kFormatCount) {
            TraceEnter(ordered[0].text);
        } else {
            TraceExit(ordered[0].text);
        }

        std::string added;
        std::string line;
        const bool passes = (index < kFormatCount ? level : static_cast<int>(LOG_TRACE)) <= threshold;
        if (passes && !open && attempts < LOG_OPEN_ATTEMPTS) {
            FUZZ_CHECK(host::CallCount(host::Api::CreateFileW) == opensBefore + 1, "no attempt to open the file");
            ++attempts;
            if (openFailures > 0) {
                --openFailures;
            } else {
                open = true;
            }
        } else {
            FUZZ_CHECK(host::CallCount(host::Api::CreateFileW) == opensBefore, "the file was opened again");
        }
        if (passes) line = fuzz::Logged(fuzz::Expand(format, ordered));
        if (open) added = line;
        file += added;
        written += line;

        const std::string text = FileText();
        FUZZ_CHECK(text.size() >= fileBefore && text.substr(fileBefore) == added, "level %d, threshold %d, %s: wrote %s, model %s",
                   level, threshold, fuzz::Shown(format).c_str(), fuzz::Shown(text.substr(fileBefore)).c_str(),
                   fuzz::Shown(added).c_str());
        FUZZ_CHECK(line.size() <= 255, "a line of %zu characters", line.size());
        if (!line.empty() && fuzz::Expand(format, ordered).size() > 255) {
            FUZZ_CHECK(line.compare(line.size() - 2, 2, "\r\n") == 0, "a cut line without its ending");
        }
        const std::string copy = host::Stdout().substr(stdoutBefore);
        FUZZ_CHECK(copy == (stdoutAvailable ? line : ""), "standard output %s, line %s", fuzz::Shown(copy).c_str(),
                   fuzz::Shown(line).c_str());
    }
    CloseLogFile();
    FUZZ_CHECK(FileText() == file, "file and model differ");
    FUZZ_CHECK(!stdoutAvailable || host::Stdout() == written, "standard output and model differ");
    FUZZ_CHECK(host::OpenHandles() == 0 && host::HandleMisuses() == 0, "the log file was left open or misused");
    return 0;
}
