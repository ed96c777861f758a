// The trace log: an optional plain-text file in the temporary folder, with a
// copy of every line on standard output.
#pragma once

#include "platform/win32.h"

enum LogLevel {
    LOG_ESSENTIAL = 0,
    LOG_INFO = 2,
    LOG_DETAIL = 3,
    LOG_TRACE = 4,
};

// Longest line written, line ending included.
const int LOG_LINE_MAX = 255;
// Times a run tries to create the log file: a folder that cannot take it
// (an unreachable share, say) costs at most this many waits.
const int LOG_OPEN_ATTEMPTS = 3;

void EnableLogging();
void SetLogFile(const WCHAR* path, int threshold);
void WriteLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Lines several parts write alike, kept once in the image.
inline constexpr char kRegOpenFailedLine[] = "ERROR: RegOpenKeyEx failed (%s, err=%d)\r\n";
inline constexpr char kRegQueryFailedLine[] = "ERROR: RegQueryValueEx failed (%s, err=%d)\r\n";
inline constexpr char kRegCreateFailedLine[] = "ERROR: RegCreateKeyEx failed (err=%d)\r\n";
inline constexpr char kEnvironmentFailedLine[] = "ERROR: GetEnvironmentVariable failed (err=%d)\r\n";
// Whether a line of this level would be written: lets a caller skip the
// work of making one (a name's conversion, say) when it would not.
bool LogWants(int level);
void CloseLogFile();

// A line for whoever started this run, on standard output alone: said
// whether or not the log is on.
void WriteStdout(const char* text);

// Entry and exit lines of a traced operation.
void TraceEnter(const char* operation);
void TraceExit(const char* operation);

// The code page's rendering of a UTF-16 name, as the log shows it. Names the
// code page lacks come out as look-alikes or "?": a text for reading, never
// a path to act on.
struct AsLogged {
    explicit AsLogged(const WCHAR* name);
    char text[3 * MAX_PATH + 1];  // room for any code page, UTF-8 included
};

// "ERROR: path too long (<path>, err=206)": a path that was cut is refused.
void LogPathTooLong(const WCHAR* path);
// "ERROR: command line too long (err=206)".
void LogCommandLineTooLong();

// Back to the state of a new process: off, no file. For tests that run
// several passes in one process.
void ResetLogState();
// Full path of the log file ("" while logging is off).
const WCHAR* LogFilePath();
