#include "actions/delete_directory.h"

#include <string.h>

#include "log/log.h"
#include "platform/bounded_text.h"

static void LogTooLong(const char* folder) {
    WriteLog(LOG_ESSENTIAL, "ERROR: path too long (%s, err=%d)\r\n", folder,
             static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
}

// Win32 drops the trailing dots and blanks of a path's last name and one
// trailing dot of every folder on the way, so a path built from such a name
// names another entry: "sub..\*" lists "sub.", which may be a link out of
// the tree. Such an entry is left as it is.
static bool NamesAnotherEntry(const char* name) {
    size_t length = TextLength(name, MAX_PATH);
    return length == 0 || name[length - 1] == '.' || name[length - 1] == ' ';
}

DWORD DeleteDirectory(const char* path) {
    TraceEnter("DeleteDirectory");
    DWORD status = 0;
    HANDLE find = INVALID_HANDLE_VALUE;
    // The listing pattern, then each entry's path; one per level of the recursion.
    PathText item;
    WIN32_FIND_DATAA entry;
    memset(&entry, 0, sizeof entry);

    if (!item.Format("%s\\*", path)) {
        // A cut pattern would list some other folder; this one stays as it is.
        status = ERROR_FILENAME_EXCED_RANGE;
        LogTooLong(path);
    } else {
        find = FindFirstFileA(item.text, &entry);
        if (find == INVALID_HANDLE_VALUE) {
            status = GetLastError();
            WriteLog(LOG_ESSENTIAL, "ERROR: FindFirstData failed (err=%d)\r\n", static_cast<int>(status));
        }
    }

    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (entry.cFileName[0] == '.' || NamesAnotherEntry(entry.cFileName)) continue;
            if (!item.Format("%s\\%s", path, entry.cFileName)) {
                LogTooLong(path);
                continue;
            }
            WriteLog(LOG_DETAIL, "DeleteDirectory - %s\r\n", item.text);
            DWORD attributes = entry.dwFileAttributes;
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A link goes by itself; what it points to may lie outside the tree.
                if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveDirectoryA(item.text);
                } else {
                    DeleteFileA(item.text);
                }
            } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteDirectory(item.text);
            } else {
                DeleteFileA(item.text);
            }
        } while (FindNextFileA(find, &entry));
        FindClose(find);
        RemoveDirectoryA(path);
    }

    TraceExit("DeleteDirectory");
    return status;
}
