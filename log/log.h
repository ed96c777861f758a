// The trace log: an optional plain-text file in the temporary folder, with a
// copy of every line on standard output.
#pragma once

enum LogLevel {
    LOG_ESSENTIAL = 0,
    LOG_INFO = 2,
    LOG_DETAIL = 3,
    LOG_TRACE = 4,
};

// Longest line written, line ending included.
const int LOG_LINE_MAX = 255;

void EnableLogging();
void SetLogFile(const char* path, int threshold);
bool OpenLogFile();
void WriteLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void CloseLogFile();

// Entry and exit lines of a traced operation.
void TraceEnter(const char* operation);
void TraceExit(const char* operation);

// Back to the state of a new process: off, no file. For tests that run
// several passes in one process.
void ResetLogState();
// Full path of the log file ("" while logging is off).
const char* LogFilePath();
