#include "actions/delete_directory.h"

#include <string.h>

#include "log/log.h"
#include "platform/bounded_text.h"

// Win32 drops the trailing dots and blanks of a path's last name and one
// trailing dot of every folder on the way, so a path built from such a name
// names another entry: "sub..\*" lists "sub.", which may be a link out of
// the tree. Such an entry is left as it is.
static bool NamesAnotherEntry(const WCHAR* name) {
    size_t length = TextLength(name, MAX_PATH);
    return length == 0 || name[0] == u'.' || name[length - 1] == u'.' || name[length - 1] == u' ';
}

// Out of line, so the recursion's frames do not each hold a converted copy;
// and converted only when the line is written.
static void __attribute__((noinline)) LogEntry(const WCHAR* path) {
    if (LogWants(LOG_DETAIL)) WriteLog(LOG_DETAIL, "DeleteDirectory - %s\r\n", AsLogged(path).text);
}

// Names are used as the listing gives them, in UTF-16: a name such as
// "a\uFF3C..\uFF3Cx" is one entry of this folder, whatever the code page
// would make of it.
DWORD DeleteDirectory(const WCHAR* path) {
    TraceEnter("DeleteDirectory");
    DWORD status = 0;
    HANDLE find = INVALID_HANDLE_VALUE;
    // The listing pattern, then each entry's path; one per level of the recursion.
    WidePath item;
    WIN32_FIND_DATAW entry;
    memset(&entry, 0, sizeof entry);

    if (!item.Copy(path) || !item.Append(u"\\*")) {
        // A cut pattern would list some other folder; this one stays as it is.
        status = ERROR_FILENAME_EXCED_RANGE;
        LogPathTooLong(path);
    } else {
        // Names and attributes are all that is used: no short names, and the
        // folder read in large batches, so most entries cost no call of their own.
        find = FindFirstFileExW(item.text, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE) {
            status = GetLastError();
            WriteLog(LOG_ESSENTIAL, "ERROR: FindFirstData failed (err=%d)\r\n", static_cast<int>(status));
        }
    }

    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (NamesAnotherEntry(entry.cFileName)) continue;
            if (!item.Copy(path) || !item.Append(u"\\") || !item.Append(entry.cFileName)) {
                LogPathTooLong(path);
                continue;
            }
            LogEntry(item.text);
            DWORD attributes = entry.dwFileAttributes;
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A link goes by itself; what it points to may lie outside the tree.
                if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveDirectoryW(item.text);
                } else {
                    DeleteFileW(item.text);
                }
            } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteDirectory(item.text);
            } else {
                DeleteFileW(item.text);
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
        RemoveDirectoryW(path);
    }

    TraceExit("DeleteDirectory");
    return status;
}
