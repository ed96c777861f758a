#include "log/log.h"

#include <stdarg.h>

#include "platform/bounded_text.h"
#include "platform/environment.h"
#include "store/program_key.h"

// A file number alone can come back: under Wine a new file often gets the
// inode of one just deleted. Its size, kept current after every line, tells
// such a file from the log, also for a run killed before its end; times do
// not serve (under Wine the creation time follows the last write, and
// Windows may set the last write time again when the handle closes): a
// LogFileId holds the size beside the file's number.

static WidePath g_logPath;
static int g_threshold = 0;
static bool g_enabled = false;
// Null while no log file is open: zero-initialised, so the image needs no
// writable initialised data.
static HANDLE g_logFile = nullptr;
static int g_openFailures = 0;
static unsigned g_freshNumber = 0;
// Open while this run's file holds the log's name: its identity, read when
// it was made (Wine reads no volume through a handle whose file was moved
// since), is recorded then and after every line, so a killed run's log is
// known too.
static HKEY g_idKey = nullptr;
static LogFileId g_logId = {0, 0, 0, 0};
// The folder as the file system names it ("\\?\C:\...\"), read through the
// new file this run made there: a name whose file is elsewhere is a link.
static WidePath g_finalFolder;

static const WCHAR kLogName[] = u"\\pkgmend.log";
static const WCHAR kPreviousName[] = u"pkgmend-previous.log";
// Names tried for a new file before it takes the log's name.
static const int kFreshNames = 4;
// Logs under a name of their own kept in the folder, this run's included.
static const int kOwnNamesKept = 3;

void EnableLogging() {
    WidePath path;
    // A missing, empty or oversized Temp sends the log to the current folder;
    // so does one that leaves no room for the file name, which would cut it.
    if (GetFolderVariable(u"Temp", &path) != ERROR_SUCCESS || !path.Append(kLogName)) {
        // Never cut: "." and the log's name fit any path.
        (void)path.Copy(u".");
        (void)path.Append(kLogName);
    }
    SetLogFile(path.text, LOG_TRACE);
}

void SetLogFile(const WCHAR* path, int threshold) {
    // Never cut: every caller passes a path that a WidePath held.
    (void)g_logPath.Copy(path);
    g_threshold = threshold;
    g_enabled = true;
}

// "<folder>\<name>" beside the log, false when it does not fit.
static bool BesideLog(const WCHAR* name, WidePath* path) {
    size_t cut = 0;
    for (size_t i = 0; g_logPath.text[i] != 0; ++i) {
        if (g_logPath.text[i] == u'\\') cut = i + 1;
    }
    path->CopyFrom(g_logPath);
    path->text[cut] = 0;
    return path->Append(name);
}

// "~pmXXXX.tmp": no longer than "pkgmend.log", so it fits wherever the
// log's own name fits.
static bool FreshName(WidePath* name) {
    WCHAR tail[] = u"~pm0000.tmp";
    unsigned number = (GetCurrentProcessId() + g_freshNumber++) & 0xFFFF;
    for (int digit = 0; digit < 4; ++digit) tail[6 - digit] = u"0123456789ABCDEF"[(number >> (4 * digit)) & 0xF];
    return BesideLog(tail, name);
}

// The file's identity, or false when it is none this program made: a link
// (on Windows a reparse point, under Wine a name whose file lies elsewhere:
// Wine shows a Unix link as its target) or a second name of a file.
static bool IdentityOf(HANDLE file, const WCHAR* name, LogFileId* id) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) return false;
    *id = LogFileId{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow,
                      information.nFileSizeLow};
    WidePath final;
    WidePath expected;
    expected.CopyFrom(g_finalFolder);
    DWORD length = GetFinalPathNameByHandleW(file, final.text, static_cast<DWORD>(final.kCapacity), 0);
    return !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && information.nNumberOfLinks == 1 &&
           information.nFileSizeHigh == 0 && length != 0 && length < final.kCapacity && expected.text[0] != 0 &&
           expected.Append(name) && lstrcmpiW(final.text, expected.text) == 0;
}

// Kept where only administrators write, so no one else can pass a file off as ours.
// A failure costs only the next run's kept generation.
static void RecordLogId() { WriteLogFileId(g_idKey, g_logId); }

// Whether the file at the log's name is the one the last logging run made,
// with all it wrote: only that one is moved aside.
// Anything else there (a link, a second name of another file, an older
// version's log, a new file under that log's freed number) is replaced by
// name, as ever; under Wine a move of a Unix link moves what it points to.
static bool IsOurEarlierLog(DWORD* status, LogFileId* found) {
    *status = ERROR_SUCCESS;
    HANDLE file = CreateFileW(g_logPath.text, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *status = GetLastError();
        return false;
    }
    LogFileId recorded;
    bool ours = IdentityOf(file, kLogName + 1, found) && ReadLogFileId(&recorded) && found->volume == recorded.volume &&
                found->high == recorded.high && found->low == recorded.low && found->size == recorded.size;
    CloseHandle(file);
    return ours;
}

// The log of the run before goes to "pkgmend-previous.log", replacing the
// generation before it: a name is moved, nothing is written through it.
// An empty one (a full volume) is replaced instead, so the last log with
// content stays. True when the log's name may be taken now.
static bool KeepPreviousLog() {
    DWORD attributes = GetFileAttributesW(g_logPath.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    // A folder (or a link to one) planted at the name is nobody's log: it stays.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    DWORD status = ERROR_SUCCESS;
    LogFileId found;
    if (!IsOurEarlierLog(&status, &found) || found.size == 0)
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    WidePath previous;
    return !BesideLog(kPreviousName, &previous) ||
           MoveFileExW(g_logPath.text, previous.text, MOVEFILE_REPLACE_EXISTING);
}

// "pkgmend-YYYYMMDDThhmmssZ-<digits>.log", nothing else: the names this
// program gives its logs when the log's name is held.
static bool IsOwnName(const WCHAR* name) {
    const char form[] = "pkgmend-########T######Z-";
    size_t i = 0;
    for (; form[i] != 0; ++i) {
        bool digit = name[i] >= u'0' && name[i] <= u'9';
        if (form[i] == '#' ? !digit : name[i] != static_cast<WCHAR>(form[i])) return false;
    }
    size_t digits = 0;
    while (name[i] >= u'0' && name[i] <= u'9' && digits < 10) ++i, ++digits;
    return digits > 0 && lstrcmpiW(name + i, u".log") == 0;
}

// Logs under names of their own do not pile up: past the newest few, the
// oldest by the time in its name goes. Each is opened without following a
// link, checked to be a file of its own in this folder, and deleted through
// that handle, so a link or what it points to never goes; one that fails
// the check stays and counts no more. A bounded number of passes per run.
// Out of line: its paths in a frame of their own, under the size that
// would need a stack probe (CMakeLists.txt).
static void __attribute__((noinline)) RemoveOldOwnNames(const WCHAR* own) {
    WidePath pattern;
    if (!BesideLog(u"pkgmend-*.log", &pattern)) return;
    WidePath floor;
    int skipped = 0;
    for (int pass = 0; pass < 8; ++pass) {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW(pattern.text, &entry);
        if (find == INVALID_HANDLE_VALUE) return;
        int count = 0;
        WidePath oldest;
        do {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsOwnName(entry.cFileName)) continue;
            ++count;
            // The time comes first in the name, in a fixed width.
            if (lstrcmpiW(entry.cFileName, own) != 0 && lstrcmpiW(entry.cFileName, floor.text) > 0 &&
                (oldest.text[0] == 0 || lstrcmpiW(entry.cFileName, oldest.text) < 0))
                (void)oldest.Copy(entry.cFileName);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
        WidePath path;
        if (count - skipped <= kOwnNamesKept || oldest.text[0] == 0 || !BesideLog(oldest.text, &path)) return;
        HANDLE file = CreateFileW(path.text, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        LogFileId found;
        FILE_DISPOSITION_INFO gone = {TRUE};
        bool removed = file != INVALID_HANDLE_VALUE && IdentityOf(file, oldest.text, &found) &&
                       SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (!removed) {
            floor.CopyFrom(oldest);
            ++skipped;
        }
    }
}

// Where another program holds the log's name (or the previous one's), this
// run's log keeps a name of its own, with the time and the process: no
// other run's log can be taken for it. Standard output says where it is.
static void KeepUnderOwnName(const WCHAR* fresh) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    BoundedText<48> name;
    WideText<48> wide;
    WidePath own;
    // At most 36 characters; a name that does not fit beside the log keeps the new file's.
    bool named = name.Format("pkgmend-%04u%02u%02uT%02u%02u%02uZ-%u.log", now.wYear, now.wMonth, now.wDay, now.wHour,
                             now.wMinute, now.wSecond, static_cast<unsigned>(GetCurrentProcessId())) &&
                 wide.AppendAscii(name.text) && BesideLog(wide.text, &own) && MoveFileExW(fresh, own.text, 0);
    if (named) {
        g_logPath.CopyFrom(own);
        RemoveOldOwnNames(wide.text);
    } else {
        // The new file's own name came from the log's, so it fits too.
        (void)g_logPath.Copy(fresh);
    }
    WriteStdout("pkgmend: the log's name is held by another program; this run's log is ");
    WriteStdout(AsLogged(g_logPath.text).text);
    WriteStdout("\r\n");
}

// The log is a file this run made itself: created under a new name (never
// through a link: an existing name fails), then moved onto the log's name,
// which replaces whatever stands there, a link or a second name of another
// file included, and never writes into it.
static bool OpenLogFile() {
    HANDLE file = INVALID_HANDLE_VALUE;
    WidePath fresh;
    for (int i = 0; i < kFreshNames && file == INVALID_HANDLE_VALUE; ++i) {
        if (!FreshName(&fresh)) break;
        // No DELETE access on the handle, so readers need not share it;
        // sharing deletion lets the move take the file by its name.
        file = CreateFileW(fresh.text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file != INVALID_HANDLE_VALUE) {
        // The new file is surely in the folder: its final name, less its
        // own, is the folder's.
        DWORD length = GetFinalPathNameByHandleW(file, g_finalFolder.text, static_cast<DWORD>(g_finalFolder.kCapacity), 0);
        size_t cut = 0;
        for (size_t i = 0; length != 0 && length < g_finalFolder.kCapacity && g_finalFolder.text[i] != 0; ++i) {
            if (g_finalFolder.text[i] == u'\\') cut = i + 1;
        }
        g_finalFolder.text[cut] = 0;
        BY_HANDLE_FILE_INFORMATION information;
        bool identified = GetFileInformationByHandle(file, &information);
        g_logId = LogFileId{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow, 0};
        if (KeepPreviousLog() && MoveFileExW(fresh.text, g_logPath.text, MOVEFILE_REPLACE_EXISTING)) {
            // Recorded now, before any line: a run killed later leaves a log the next run keeps.
            // Into the key the run's record made: making it here would change what this run's readings log.
            if (identified) g_idKey = OpenLogFileIdStore();
            RecordLogId();
        } else {
            KeepUnderOwnName(fresh.text);
        }
    }
    g_logFile = file != INVALID_HANDLE_VALUE ? file : nullptr;
    return g_logFile != nullptr;
}

bool LogWants(int level) { return g_enabled && level <= g_threshold; }

void WriteLog(int level, const char* format, ...) {
    if (!LogWants(level)) return;
    if (g_logFile == nullptr && g_openFailures < LOG_OPEN_ATTEMPTS && !OpenLogFile()) ++g_openFailures;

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
    if (g_logFile != nullptr) {
        WriteFile(g_logFile, line.text, length, &written, nullptr);
        g_logId.size += written;
        RecordLogId();
    }
    // Same bytes, unbuffered, so a capture sees each line as it happens,
    // whether or not the file could be made.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) WriteFile(out, line.text, length, &written, nullptr);
}

void WriteStdout(const char* text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
        WriteFile(out, text, static_cast<DWORD>(TextLength(text, 1024)), &written, nullptr);
}

void CloseLogFile() {
    if (g_idKey != nullptr) {
        RegCloseKey(g_idKey);
        g_idKey = nullptr;
    }
    if (g_logFile != nullptr) {
        CloseHandle(g_logFile);
        g_logFile = nullptr;
    }
}

void TraceEnter(const char* operation) { WriteLog(LOG_TRACE, "-->{%s}\r\n", operation); }

void TraceExit(const char* operation) { WriteLog(LOG_TRACE, "<--{%s}\r\n", operation); }

AsLogged::AsLogged(const WCHAR* name) {
    text[0] = '\0';
    WideCharToMultiByte(CP_ACP, 0, name, -1, text, static_cast<int>(sizeof text), nullptr, nullptr);
    // A conversion that ran out of room stops without a terminator.
    text[sizeof text - 1] = '\0';
}

void LogPathTooLong(const WCHAR* path) {
    WriteLog(LOG_ESSENTIAL, "ERROR: path too long (%s, err=%d)\r\n", AsLogged(path).text,
             static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
}

void LogCommandLineTooLong() {
    WriteLog(LOG_ESSENTIAL, "ERROR: command line too long (err=%d)\r\n", static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
}

void ResetLogState() {
    CloseLogFile();
    g_logPath.Clear();
    g_threshold = 0;
    g_enabled = false;
    g_openFailures = 0;
    g_freshNumber = 0;
    g_finalFolder.Clear();
}

const WCHAR* LogFilePath() { return g_logPath.text; }
