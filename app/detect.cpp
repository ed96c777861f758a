#include "app/detect.h"

#include <stdarg.h>

#include "app/options.h"
#include "app/outcome.h"
#include "inspect/version_check.h"
#include "log/log.h"
#include "package/package.h"
#include "platform/bounded_text.h"

// A text from the registry as the line shows it, in place: what a console,
// a log collector and a script read alike; any other character is "_".
static void MakeShown(char* text) {
    for (; *text != '\0'; ++text) {
        char c = *text;
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     StrChrA(".-_+,;:/()[]{}@$' ", c) != nullptr;
        if (!plain) *text = '_';
    }
}

// LastRun as pkgmend writes it, "2026-12-18T21:04:05Z".
static bool IsRunTime(const char* text) {
    static const char kShape[] = "0000-00-00T00:00:00Z";
    for (size_t i = 0; i < sizeof kShape; ++i) {
        bool fits = kShape[i] == '0' ? text[i] >= '0' && text[i] <= '9' : text[i] == kShape[i];
        if (!fits) return false;
    }
    return true;
}

// Byte for byte: the platform's comparisons follow the locale's rules.
static bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

typedef BoundedText<160> RecordAccount;

// "; the last run, TIME, PHRASE (WORD)" from the outcome record, the time
// to the minute; a word or time pkgmend does not write is not shown.
static void AccountOfLastRun(RecordAccount* account) {
    OutcomeRecord record;
    ReadOutcomeRecord(&record);
    RecordText found = record.word;
    char* word = record.wordText;
    char* when = record.whenText;
    bool timed = record.when == RecordText::Read && IsRunTime(when);
    // Each fits: the longest phrase and word with a time are 96 characters.
    (void)account->Copy(found == RecordText::Absent ? "; no run recorded"
                                                    : "; the last run's outcome is not one this rule knows");
    for (const OutcomeRow& row : kOutcomes) {
        if (found == RecordText::Read && SameText(word, row.word)) {
            when[16] = '\0';
            if (timed) {
                (void)account->Format("; the last run, %sZ, %s (%s)", when, row.phrase, row.word);
            } else {
                (void)account->Format("; the last run %s (%s)", row.phrase, row.word);
            }
        }
    }
}

// The line of each code: the version shown, the entry, the record's account.
static const char* const kLines[] = {
    "repaired, no old 2.0/2.1 version registered, new package registered in HKLM\\%.0s%s%.0s\r\n",
    "not repaired, old version %s still registered in HKLM\\%s%s\r\n",
    "not repaired, new package not registered in HKLM\\%.0s%s (32-bit view)%s\r\n",
    "cannot judge the DisplayVersion in HKLM\\%.0s%s as pkgmend reads it%s\r\n",
};

// One of kLines, each taking the same three texts.
static void FormatLine(char* line, size_t capacity, const char* format, ...) {
    static const char kPrefix[] = "pkgmend detection: ";
    (void)TextCopy(line, capacity, kPrefix);
    va_list args;
    va_start(args, format);
    (void)TextFormatV(line + sizeof kPrefix - 1, capacity - (sizeof kPrefix - 1), format, args);
    va_end(args);
}

// The verdict, the version text it found (shown) and the entry it names.
static int Judge(char* shown, const char** entryKey) {
    const char* unread = nullptr;
    for (const UninstallEntry& entry : kUninstallEntries) {
        DWORD size = 128;
        DWORD status = GetDisplayVersion(entry.keyPath, shown, &size);
        VersionQuad quad;
        *entryKey = entry.keyPath;
        if (status == ERROR_SUCCESS && GetVersionInfo(entry.keyPath, &quad) && IsAffected(quad)) {
            MakeShown(shown);
            return DETECT_OLD_VERSION;
        }
        // Absent, or longer than the check reads: the run would act on neither.
        bool judged = status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_MORE_DATA;
        if (!judged && unread == nullptr) unread = entry.keyPath;
    }
    *entryKey = unread;
    if (unread != nullptr) return DETECT_CANNOT_JUDGE;
    HKEY key = nullptr;
    *entryKey = kNewPackageEntry;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kNewPackageEntry, 0, KEY_READ, &key) != ERROR_SUCCESS) return DETECT_NEW_MISSING;
    RegCloseKey(key);
    return DETECT_REPAIRED;
}

// A redirected standard output takes the line; without one, the console
// this program was started from, if any. Never both: where standard output
// is that console, the first write already reached it.
static void PrintLine(const char* text) {
    DWORD length = static_cast<DWORD>(TextLength(text, 512));
    DWORD written = 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && WriteFile(out, text, length, &written, nullptr)) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    HANDLE console = CreateFileW(u"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    WriteFile(console, text, length, &written, nullptr);
    CloseHandle(console);
}

int DetectRepair(const Phases& phases) {
    if (g_runFlags.LoggingRequested) phases.EnableLogging();
    TraceEnter("DetectRepair");
    char shown[128] = "";
    const char* entryKey = nullptr;
    int code = Judge(shown, &entryKey);
    RecordAccount account;
    if (code != DETECT_REPAIRED) AccountOfLastRun(&account);
    // Always fits: 127 characters of version, a key and the account.
    char line[512];
    FormatLine(line, sizeof line, kLines[code], shown, entryKey, account.text);
    TraceExit("DetectRepair");
    if (g_runFlags.LoggingRequested) phases.CloseLogFile();
    // Last, after any log line on the same output.
    PrintLine(line);
    return code;
}
