#include "actions/delete_directory.h"

#include <string.h>

#include "log/log.h"
#include "platform/bounded_text.h"

// Win32 drops the trailing dots and blanks of a path's last name and one
// trailing dot of every folder on the way, so a path built from such a name
// names another entry: "sub..\*" lists "sub.", which may be a link out of
// the tree. Such an entry is left as it is.
static bool NamesAnotherEntry(const WCHAR* name, size_t length) {
    return length == 0 || name[0] == u'.' || name[length - 1] == u'.' || name[length - 1] == u' ';
}

// Out of line, so the recursion's frames do not each hold a converted copy;
// and converted only when the line is written.
static void __attribute__((noinline)) LogEntry(const WCHAR* path) {
    if (LogWants(LOG_DETAIL)) WriteLog(LOG_DETAIL, "DeleteDirectory - %s\r\n", AsLogged(path).text);
}

static const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
static const DWORD kListing = FILE_LIST_DIRECTORY | SYNCHRONIZE;
static const DWORD kGoesOnClose = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE;

// A folder is listed through a handle of its own. One that a listing showed
// as a plain folder is opened to go when that handle closes, empty by then:
// its removal costs no second open. It is opened as itself, never through a
// link that took its place. Where that open is refused (shared without
// delete, read-only), and for the folder asked for, the listing is a plain
// one and RemoveDirectoryW removes the folder afterwards, by its own name.
static DWORD DeleteTree(const WCHAR* path, bool listed) {
    TraceEnter("DeleteDirectory");
    DWORD status = ERROR_FILENAME_EXCED_RANGE;
    HANDLE folder = INVALID_HANDLE_VALUE;
    // The folder's name with a separator after it, which a file's name does
    // not take: only a folder opens. Then each entry's path, that name and
    // the entry's; one per level of the recursion.
    WidePath item;
    // One batch of the listing, with room for the longest name and the
    // terminator written after it; a folder of two dozen short names in one
    // batch, so most folders cost one further call only to learn that the
    // listing has ended. 3 KiB keeps the frame under the size that would
    // need a stack probe (CMakeLists.txt).
    DWORD batch[768];

    if (!item.Copy(path) || !item.Append(u"\\*")) {
        // Every path of the listing must fit as its pattern did: a folder
        // whose pattern would be cut stays as it is.
        LogPathTooLong(path);
    } else {
        // "path\", the start of every entry's path too.
        size_t base = item.Length() - 1;
        item.text[base] = 0;
        bool goesOnClose = listed;
        for (;;) {
            folder = CreateFileW(item.text, goesOnClose ? kListing | DELETE : kListing, kShareAll, nullptr,
                                 OPEN_EXISTING, goesOnClose ? kGoesOnClose : FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (folder != INVALID_HANDLE_VALUE || !goesOnClose) break;
            goesOnClose = false;
        }
        if (folder == INVALID_HANDLE_VALUE) {
            status = GetLastError();
            // A folder that is not there is a path that is not, as a listing of it says.
            if (status == ERROR_FILE_NOT_FOUND) status = ERROR_PATH_NOT_FOUND;
        } else {
            while (GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, batch, sizeof batch - sizeof(WCHAR))) {
                auto* entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(batch);
                for (;;) {
                    // Names are used as the listing gives them, in UTF-16: a
                    // name such as "a\uFF3C..\uFF3Cx" is one entry of this
                    // folder, whatever the code page would make of it.
                    // Terminated in place; the unit after it is put back.
                    WCHAR* name = entry->FileName;
                    size_t length = entry->FileNameLength / sizeof(WCHAR);
                    WCHAR after = name[length];
                    name[length] = 0;
                    item.text[base] = 0;
                    if (NamesAnotherEntry(name, length)) {
                        // Left as it is.
                    } else if (!item.Append(name)) {
                        LogPathTooLong(path);
                    } else {
                        LogEntry(item.text);
                        DWORD attributes = entry->FileAttributes;
                        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                            // A link goes by itself; what it points to may lie outside the tree.
                            if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                                RemoveDirectoryW(item.text);
                            } else {
                                DeleteFileW(item.text);
                            }
                        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                            DeleteTree(item.text, true);
                        } else {
                            DeleteFileW(item.text);
                        }
                    }
                    name[length] = after;
                    if (entry->NextEntryOffset == 0) break;
                    entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<BYTE*>(entry) +
                                                                     entry->NextEntryOffset);
                }
            }
            // A listing that ended before its last entry is one that failed.
            status = GetLastError();
            CloseHandle(folder);
            if (status == ERROR_NO_MORE_FILES) {
                status = 0;
                if (!goesOnClose) RemoveDirectoryW(path);
            }
        }
        if (status != 0) WriteLog(LOG_ESSENTIAL, "ERROR: FindFirstData failed (err=%d)\r\n", static_cast<int>(status));
    }

    TraceExit("DeleteDirectory");
    return status;
}

DWORD DeleteDirectory(const WCHAR* path) { return DeleteTree(path, false); }
