#include "log/log.h"

#include <stdarg.h>

#include "platform/bounded_text.h"
#include "platform/win32.h"

static PathText g_logPath;
static int g_threshold = 0;
static bool g_enabled = false;
static HANDLE g_logFile = INVALID_HANDLE_VALUE;

static const char kLogName[] = "\\pkgmend.log";

void EnableLogging() {
    PathText path;
    DWORD length = GetEnvironmentVariableA("Temp", path.text, PathText::kCapacity);
    // A missing, empty or oversized Temp sends the log to the current folder;
    // so does one that leaves no room for the file name, which would cut it.
    if (length == 0 || length >= PathText::kCapacity || !path.Append(kLogName)) {
        path.Copy(".");
        path.Append(kLogName);
    }
    SetLogFile(path.text, LOG_TRACE);
}

void SetLogFile(const char* path, int threshold) {
    g_logPath.Copy(path);
    g_threshold = threshold;
    g_enabled = true;
}

bool OpenLogFile() {
    g_logFile = CreateFileA(g_logPath.text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    return g_logFile != INVALID_HANDLE_VALUE;
}

void WriteLog(int level, const char* format, ...) {
    if (!g_enabled || level > g_threshold) return;
    if (g_logFile == INVALID_HANDLE_VALUE && !OpenLogFile()) return;

    BoundedText<LOG_LINE_MAX + 1> line;
    va_list args;
    va_start(args, format);
    bool fitted = TextFormatV(line.text, line.kCapacity, format, args);
    va_end(args);
    DWORD length = static_cast<DWORD>(line.Length());
    if (!fitted) {
        // A cut line keeps its ending so the next message starts a line of its own.
        line.text[LOG_LINE_MAX - 2] = '\r';
        line.text[LOG_LINE_MAX - 1] = '\n';
        line.text[LOG_LINE_MAX] = '\0';
        length = LOG_LINE_MAX;
    }

    DWORD written = 0;
    WriteFile(g_logFile, line.text, length, &written, nullptr);
    // Same bytes, unbuffered, so a capture sees each line as it happens.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) WriteFile(out, line.text, length, &written, nullptr);
}

void CloseLogFile() {
    if (g_logFile != INVALID_HANDLE_VALUE) {
        CloseHandle(g_logFile);
        g_logFile = INVALID_HANDLE_VALUE;
    }
}

void TraceEnter(const char* operation) { WriteLog(LOG_TRACE, "-->{%s}\r\n", operation); }

void TraceExit(const char* operation) { WriteLog(LOG_TRACE, "<--{%s}\r\n", operation); }

void ResetLogState() {
    CloseLogFile();
    g_logPath.Copy("");
    g_threshold = 0;
    g_enabled = false;
}

const char* LogFilePath() { return g_logPath.text; }
