// Command-line options: the run flags and the parser that sets them.
#pragma once

struct RunFlags {
    bool ShowUsage;
    bool LoggingRequested;
    bool UninstallOnly;
    bool InstallOnly;
    // The process ends with the Windows Installer code of the outcome.
    bool InstallerExitCode;
    // Only the detection rule: reads, prints one line, ends with its code.
    bool DetectOnly;
};

extern RunFlags g_runFlags;

// Splits the tail (modified in place) into tokens and sets the run flags.
// A flag once set stays set.
void ParseCommandLine(char* tail);

// The command-line tail that follows the program's name: the name runs up to
// the first character of code 32 or below outside double quotes (each quote
// toggles quoting, a double-byte lead byte takes its trail byte along), and
// the blanks and control characters after it are skipped.
char* CommandTail(char* commandLine);

// Back to the flags of a new process. For tests that run several passes.
void ResetRunFlags();
