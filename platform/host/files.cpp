// Files, folders, listings and handles on the simulated drive. Paths are
// case-insensitive and normalised as Win32 does it (measured against Wine's
// path collapsing): trailing dots and blanks of the last component are
// dropped, and one trailing dot of every folder on the way; a "\\?\" path
// is taken verbatim. Links in the middle of a path are followed.
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "platform/host/state.h"

namespace host {

struct ParsedPath {
    std::string drive;               // "C:"
    std::vector<std::string> parts;  // original case
};

static std::vector<std::string> SplitPath(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == '\\' || c == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

static ParsedPath Parse(const std::string& path) {
    const std::string& cwd = M().currentDirectory;
    ParsedPath parsed;
    std::string rest;
    if (path.size() >= 6 && path.compare(0, 4, "\\\\?\\") == 0) {
        // The only way to name an entry whose name ends in a dot or a blank.
        parsed.drive = Upper(path.substr(4, 2));
        std::string part;
        for (char c : path.substr(6) + "\\") {
            if (c != '\\') {
                part += c;
            } else if (!part.empty()) {
                parsed.parts.push_back(part);
                part.clear();
            }
        }
        return parsed;
    }
    if (path.size() >= 2 && path[1] == ':') {
        parsed.drive = Upper(path.substr(0, 2));
        rest = path.substr(2);
        if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) rest = cwd.substr(2) + "\\" + rest;
    } else if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
        parsed.drive = Upper(cwd.substr(0, 2));
        rest = path;
    } else {
        parsed.drive = Upper(cwd.substr(0, 2));
        rest = cwd.substr(2) + "\\" + path;
    }
    std::vector<std::string> raw = SplitPath(rest);
    for (size_t i = 0; i < raw.size(); ++i) {
        std::string part = raw[i];
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parsed.parts.empty()) parsed.parts.pop_back();
            continue;
        }
        if (i + 1 == raw.size()) {
            while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
            if (part.empty()) continue;
        } else if (part.back() == '.') {
            part.pop_back();
        }
        parsed.parts.push_back(part);
    }
    return parsed;
}

static std::string Join(const ParsedPath& parsed) {
    std::string text = parsed.drive;
    for (const std::string& part : parsed.parts) text += "\\" + part;
    if (parsed.parts.empty()) text += "\\";
    return text;
}

static Node* DriveRoot(const std::string& drive, bool create) {
    auto& drives = M().drives;
    auto it = drives.find(drive);
    if (it == drives.end()) {
        if (!create) return nullptr;
        auto root = std::make_unique<Node>();
        root->name = drive;
        root->directory = true;
        root->attributes = FILE_ATTRIBUTE_DIRECTORY;
        it = drives.emplace(drive, std::move(root)).first;
    }
    return it->second.get();
}

static Node* Resolve(const std::string& path, bool followLast, Node** parentOut, int depth = 0);

// The folder a link stands for, or the node itself.
static Node* Through(Node* node, int depth) {
    if (node == nullptr || node->linkTarget.empty()) return node;
    if (depth > 16) return nullptr;
    Node* parent = nullptr;
    return Resolve(node->linkTarget, true, &parent, depth + 1);
}

static Node* ResolveParsed(const ParsedPath& parsed, bool followLast, Node** parentOut, int depth) {
    Node* node = DriveRoot(parsed.drive, false);
    *parentOut = nullptr;
    for (size_t i = 0; node != nullptr && i < parsed.parts.size(); ++i) {
        Node* folder = Through(node, depth);
        if (folder == nullptr || !folder->directory) {
            *parentOut = nullptr;
            return nullptr;
        }
        auto it = folder->children.find(Upper(parsed.parts[i]));
        node = it == folder->children.end() ? nullptr : it->second.get();
        // A parent is reported only for the last component: a missing folder
        // on the way means the path itself is not found.
        *parentOut = (node != nullptr || i + 1 == parsed.parts.size()) ? folder : nullptr;
    }
    if (followLast) node = Through(node, depth);
    return node;
}

static Node* Resolve(const std::string& path, bool followLast, Node** parentOut, int depth) {
    return ResolveParsed(Parse(path), followLast, parentOut, depth);
}

static Node* Create(const std::string& path, bool directory, DWORD attributes) {
    ParsedPath parsed = Parse(path);
    Node* node = DriveRoot(parsed.drive, true);
    for (size_t i = 0; i < parsed.parts.size(); ++i) {
        Node* folder = Through(node, 0);
        const std::string& name = parsed.parts[i];
        auto it = folder->children.find(Upper(name));
        if (it == folder->children.end()) {
            auto child = std::make_unique<Node>();
            child->name = name;
            bool last = i + 1 == parsed.parts.size();
            child->directory = last ? directory : true;
            child->attributes = last ? attributes : FILE_ATTRIBUTE_DIRECTORY;
            it = folder->children.emplace(Upper(name), std::move(child)).first;
        }
        node = it->second.get();
    }
    return node;
}

static std::string PathKey(const std::string& path) { return Upper(Join(Parse(path))); }

void AddDir(const std::string& path) { Create(path, true, FILE_ATTRIBUTE_DIRECTORY); }

void AddFile(const std::string& path, const std::string& content, DWORD attributes) {
    Node* node = Create(path, false, attributes);
    *node->content = content;
}

void AddHardLink(const std::string& path, const std::string& target) {
    Node* parent = nullptr;
    Node* file = Resolve(target, true, &parent);
    if (file == nullptr || file->directory) return;
    Node* name = Create(path, false, file->attributes);
    name->content = file->content;
}

void AddLink(const std::string& path, const std::string& target, bool directory) {
    Node* node = Create(path, directory,
                        FILE_ATTRIBUTE_REPARSE_POINT | (directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE));
    node->linkTarget = target;
}

void AddUnixLink(const std::string& path, const std::string& target) {
    Node* node = Create(path, false, 0);
    node->linkTarget = target;
    node->unixLink = true;
}

void HoldOpen(const std::string& path, DWORD access, DWORD share) {
    M().externalOpens.push_back(OpenFile{PathKey(path), access, share});
}

bool Exists(const std::string& path) {
    Node* parent = nullptr;
    return Resolve(path, false, &parent) != nullptr;
}

int CountEntries(const std::string& path) {
    Node* parent = nullptr;
    Node* node = Resolve(path, true, &parent);
    return node != nullptr && node->directory ? static_cast<int>(node->children.size()) : 0;
}

bool ReadFile(const std::string& path, std::string* content) {
    Node* parent = nullptr;
    Node* node = Resolve(path, true, &parent);
    if (node == nullptr || node->directory) return false;
    *content = *node->content;
    return true;
}

static void DumpNode(const Node& node, const std::string& path, std::vector<std::string>* out) {
    char attributes[16];
    snprintf(attributes, sizeof attributes, "%04X", static_cast<unsigned>(node.attributes));
    std::string line = path + (node.directory ? "\\ " : " ") + attributes;
    if (!node.linkTarget.empty()) line += " -> " + node.linkTarget;
    if (!node.directory) line += " " + std::to_string(node.content->size());
    out->push_back(line);
    if (!node.linkTarget.empty()) return;
    for (const auto& child : node.children) DumpNode(*child.second, path + "\\" + child.second->name, out);
}

std::string DumpTree(const std::string& path) {
    Node* parent = nullptr;
    Node* node = Resolve(path, false, &parent);
    std::vector<std::string> lines;
    if (node != nullptr) {
        std::string start = Join(Parse(path));
        if (start.size() == 3) start.pop_back();  // "C:\" lists as "C:"
        DumpNode(*node, start, &lines);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Wildcards over UTF-16 units, letters compared without regard to case.
static bool Match(const char16_t* mask, const char16_t* name) {
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (*mask == 0) return *name == 0;
    if (*mask == u'*') return Match(mask + 1, name) || (*name != 0 && Match(mask, name + 1));
    if (*name == 0) return false;
    if (*mask != u'?' && fold(*mask) != fold(*name)) return false;
    return Match(mask + 1, name + 1);
}

static bool Conflicts(const OpenFile& open, DWORD access, DWORD share) {
    if ((access & GENERIC_READ) && !(open.share & FILE_SHARE_READ)) return true;
    if ((access & GENERIC_WRITE) && !(open.share & FILE_SHARE_WRITE)) return true;
    if ((access & DELETE) && !(open.share & FILE_SHARE_DELETE)) return true;
    if ((open.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
    if ((open.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
    if ((open.access & DELETE) && !(share & FILE_SHARE_DELETE)) return true;
    return false;
}

// Another open of the file at `key` stands in the way; `any` counts every
// open, whatever it shares.
static bool InUse(const std::string& key, DWORD access, DWORD share, bool any = false) {
    for (const OpenFile& open : M().externalOpens) {
        if (open.path == key && (any || Conflicts(open, access, share))) return true;
    }
    for (const auto& entry : M().handles) {
        if (entry.second.kind == HandleKind::File && entry.second.file.path == key &&
            (any || Conflicts(entry.second.file, access, share)))
            return true;
    }
    return false;
}

// Removes the entry `node` from `parent`, open handles keep its content.
static void Unlink(Node* parent, Node* node) { parent->children.erase(Upper(node->name)); }

// The entry the calls report for `node`, with its attributes: a Unix link
// stands for what it points to (nothing when that is missing), a folder
// one marked as a reparse point.
static Node* Shown(Node* node, DWORD* attributes) {
    Node* shown = node != nullptr && node->unixLink ? Through(node, 0) : node;
    if (shown != nullptr)
        *attributes = shown->attributes | (shown != node && shown->directory ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    return shown;
}

// DeleteFileW and RemoveDirectoryW on a Unix link act on what it points to.
static Node* PastUnixLink(Node* node, std::string* path, Node** parent) {
    if (node == nullptr || !node->unixLink) return node;
    *path = node->linkTarget;
    return Resolve(*path, false, parent);
}

// A folder's entries as a listing gives them: its dots (a drive's root has
// none), then its entries by name, each that `mask` matches.
static std::vector<WIN32_FIND_DATAW> Listing(Node* folder, bool isRoot, const std::string& mask) {
    std::vector<WIN32_FIND_DATAW> entries;
    // "*.*" is every name, dot or not (measured).
    std::u16string wideMask = Utf16(mask == "*.*" ? "*" : mask);
    auto add = [&](const std::string& name, Node* found) {
        std::u16string wideName = Utf16(name);
        DWORD attributes = 0;
        Node* node = Shown(found, &attributes);
        if (node == nullptr || !Match(wideMask.c_str(), wideName.c_str())) return;
        WIN32_FIND_DATAW entry;
        memset(&entry, 0, sizeof entry);
        entry.dwFileAttributes = attributes;
        entry.nFileSizeLow = static_cast<DWORD>(node->directory ? 0 : node->content->size());
        CopyUtf16(name, entry.cFileName, MAX_PATH);
        entries.push_back(entry);
    };
    if (!isRoot) {
        add(".", folder);
        add("..", folder);
    }
    for (const auto& child : folder->children) add(child.second->name, child.second.get());
    return entries;
}

static const uintptr_t kStdoutHandle = 0x7770;
static const DWORD kInvalidName = 123;  // ERROR_INVALID_NAME

}  // namespace host

using namespace host;

extern "C" {

HANDLE WINAPI GetStdHandle(DWORD which) {
    DWORD status = 0;
    if (Faulted(Api::GetStdHandle, "", &status)) return INVALID_HANDLE_VALUE;
    if (which != STD_OUTPUT_HANDLE || !M().stdoutAvailable) return nullptr;
    return reinterpret_cast<HANDLE>(kStdoutHandle);
}

BOOL WINAPI AttachConsole(DWORD process) {
    DWORD status = 0;
    if (Faulted(Api::AttachConsole, "", &status)) return FALSE;
    // As the platform documents it: no console to attach to is
    // ERROR_INVALID_HANDLE, one attached already ERROR_ACCESS_DENIED.
    DWORD error = ERROR_SUCCESS;
    if (process != ATTACH_PARENT_PROCESS || !M().parentConsole) error = ERROR_INVALID_HANDLE;
    if (M().consoleAttached) error = ERROR_ACCESS_DENIED;
    SetLastErrorValue(error);
    if (error != ERROR_SUCCESS) return FALSE;
    M().consoleAttached = true;
    return TRUE;
}

HANDLE WINAPI CreateFileW(LPCWSTR widePath, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD flags, HANDLE) {
    DWORD status = 0;
    std::string path = Utf8(widePath);
    if (Faulted(Api::CreateFileW, path, &status)) return INVALID_HANDLE_VALUE;
    // The console's screen, once attached to one.
    if (Upper(path) == "CONOUT$") {
        if (!M().consoleAttached) {
            SetLastErrorValue(ERROR_INVALID_HANDLE);
            return INVALID_HANDLE_VALUE;
        }
        Handle console(HandleKind::File);
        console.file = OpenFile{"CONOUT$", access, share};
        console.content = M().consoleText;
        return NewHandle(console);
    }
    // Without FILE_FLAG_OPEN_REPARSE_POINT a link at the name is followed,
    // creating included: the call then acts on what the link stands for.
    // A Unix link is followed whatever the flags, but it is a name that
    // exists: CREATE_NEW on it fails (measured).
    Node* parent = nullptr;
    Node* node = Resolve(path, false, &parent);
    bool unixLink = node != nullptr && node->unixLink;
    bool followLast = !(flags & FILE_FLAG_OPEN_REPARSE_POINT) || unixLink;
    std::string target = path;
    if (followLast && node != nullptr && !node->linkTarget.empty()) {
        target = node->linkTarget;
        node = Resolve(target, true, &parent);
    }
    // A name with a separator after it is a folder's: a file's is no name.
    bool folderName = !path.empty() && (path.back() == '\\' || path.back() == '/');
    DWORD error = 0;
    if (parent == nullptr && node == nullptr) {
        error = ERROR_PATH_NOT_FOUND;
    } else if (folderName && node != nullptr && !node->directory) {
        error = kInvalidName;
    } else if (disposition == CREATE_NEW && (node != nullptr || unixLink)) {
        error = ERROR_FILE_EXISTS;
    } else if (node != nullptr && node->directory && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
        error = ERROR_ACCESS_DENIED;
    } else if (disposition == OPEN_EXISTING && node == nullptr) {
        error = ERROR_FILE_NOT_FOUND;
    } else if (disposition != OPEN_EXISTING && disposition != CREATE_ALWAYS && disposition != CREATE_NEW) {
        error = ERROR_INVALID_PARAMETER;
    } else if (node != nullptr && (access & GENERIC_WRITE || flags & FILE_FLAG_DELETE_ON_CLOSE) &&
               (node->attributes & FILE_ATTRIBUTE_READONLY)) {
        error = ERROR_ACCESS_DENIED;
    } else if ((flags & FILE_FLAG_DELETE_ON_CLOSE) && !(access & DELETE)) {
        error = ERROR_INVALID_PARAMETER;
    } else if (node != nullptr && InUse(PathKey(target), access, share)) {
        error = ERROR_SHARING_VIOLATION;
    }
    if (error != 0) {
        SetLastErrorValue(error);
        return INVALID_HANDLE_VALUE;
    }
    bool replaced = node != nullptr && disposition == CREATE_ALWAYS;
    if (node == nullptr) {
        node = Create(target, false, FILE_ATTRIBUTE_ARCHIVE);
    } else if (replaced) {
        node->content->clear();
    }
    Handle handle(HandleKind::File);
    handle.file = OpenFile{PathKey(target), access, share};
    handle.content = node->content;
    handle.deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    SetLastErrorValue(replaced ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return NewHandle(handle);
}

BOOL WINAPI WriteFile(HANDLE file, const void* data, DWORD size, LPDWORD written, LPVOID) {
    DWORD status = 0;
    if (written != nullptr) *written = 0;
    if (Faulted(Api::WriteFile, "", &status)) return FALSE;
    const char* bytes = static_cast<const char*>(data);
    if (reinterpret_cast<uintptr_t>(file) == kStdoutHandle) {
        M().stdoutText.append(bytes, size);
    } else {
        Handle* handle = FindHandle(file, HandleKind::File);
        if (handle == nullptr || !(handle->file.access & GENERIC_WRITE)) {
            SetLastErrorValue(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        handle->content->append(bytes, size);
    }
    if (written != nullptr) *written = size;
    return TRUE;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPVOID) {
    if (read != nullptr) *read = 0;
    Handle* handle = Enter(Api::ReadFile, file, HandleKind::File);
    if (handle == nullptr) return FALSE;
    if (!(handle->file.access & GENERIC_READ)) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const std::string& content = *handle->content;
    size_t start = handle->position < content.size() ? handle->position : content.size();
    size_t count = content.size() - start < size ? content.size() - start : size;
    memcpy(buffer, content.data() + start, count);
    handle->position = start + count;
    if (read != nullptr) *read = static_cast<DWORD>(count);
    return TRUE;
}

// A file's identity is its content, which every name of it shares.
BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    Handle* handle = Enter(Api::GetFileInformationByHandle, file, HandleKind::File);
    if (handle == nullptr) return FALSE;
    memset(information, 0, sizeof *information);
    uint64_t identity = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle->content.get()));
    information->dwVolumeSerialNumber = 0x1234ABCD;
    information->nFileIndexHigh = static_cast<DWORD>(identity >> 32);
    information->nFileIndexLow = static_cast<DWORD>(identity);
    information->nFileSizeLow = static_cast<DWORD>(handle->content->size());
    // Names of the content: its holders less the open handles.
    long names = handle->content.use_count();
    for (const auto& entry : M().handles) {
        if (entry.second.content == handle->content) --names;
    }
    information->nNumberOfLinks = static_cast<DWORD>(names);
    return TRUE;
}

// The name the handle's file has, as Windows and Wine give it: the path the
// file was opened by, past any link (a Unix link's target), "\\?\" first.
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD) {
    Handle* handle = Enter(Api::GetFinalPathNameByHandleW, file, HandleKind::File);
    if (handle == nullptr) return 0;
    std::u16string name = u"\\\\?\\" + Utf16(handle->file.path);
    if (name.size() + 1 > size) return static_cast<DWORD>(name.size() + 1);
    memcpy(path, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(name.size());
}

// FileDispositionInfo only: the file goes by the name the handle has.
BOOL WINAPI SetFileInformationByHandle(HANDLE file, int infoClass, LPVOID info, DWORD size) {
    DWORD status = 0;
    Handle* handle = FindHandle(file, HandleKind::File);
    if (Faulted(Api::SetFileInformationByHandle, handle != nullptr ? handle->file.path : "", &status)) return FALSE;
    if (handle == nullptr || infoClass != FileDispositionInfo || size < 1 || !(handle->file.access & DELETE)) {
        SetLastErrorValue(handle == nullptr ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile) return TRUE;
    Node* parent = nullptr;
    Node* node = Resolve(handle->file.path, false, &parent);
    if (node != nullptr && parent != nullptr) Unlink(parent, node);
    return TRUE;
}

// FileIdBothDirectoryInfo only, on a folder's handle: the listing is read on
// the first batch, and each batch holds the entries that fit, each at an
// offset of a multiple of 8, as the system lays them out. The simulated
// drive has no short names.
BOOL WINAPI GetFileInformationByHandleEx(HANDLE file, int infoClass, LPVOID info, DWORD size) {
    DWORD status = 0;
    Handle* handle = FindHandle(file, HandleKind::File);
    if (Faulted(Api::GetFileInformationByHandleEx, handle != nullptr ? handle->file.path : "", &status)) return FALSE;
    Node* parent = nullptr;
    Node* folder = handle != nullptr ? Resolve(handle->file.path, false, &parent) : nullptr;
    DWORD error = 0;
    if (handle == nullptr) {
        error = ERROR_INVALID_HANDLE;
    } else if (infoClass != FileIdBothDirectoryInfo || folder == nullptr || !folder->directory) {
        error = ERROR_INVALID_PARAMETER;
    } else if (!(handle->file.access & FILE_LIST_DIRECTORY)) {
        error = ERROR_ACCESS_DENIED;
    }
    if (error != 0) {
        SetLastErrorValue(error);
        return FALSE;
    }
    if (!handle->listed) {
        handle->entries = Listing(folder, parent == nullptr, "*");
        handle->listed = true;
    }
    BYTE* out = static_cast<BYTE*>(info);
    size_t used = 0;
    FILE_ID_BOTH_DIR_INFO* last = nullptr;
    while (handle->next < handle->entries.size()) {
        const WIN32_FIND_DATAW& found = handle->entries[handle->next];
        size_t length = std::char_traits<char16_t>::length(found.cFileName);
        size_t at = (used + 7) & ~static_cast<size_t>(7);
        size_t bytes = offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + length * sizeof(WCHAR);
        if (at + bytes > size) break;
        auto* entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(out + at);
        memset(entry, 0, offsetof(FILE_ID_BOTH_DIR_INFO, FileName));
        entry->FileAttributes = found.dwFileAttributes;
        entry->EndOfFile.QuadPart = found.nFileSizeLow;
        entry->FileNameLength = static_cast<DWORD>(length * sizeof(WCHAR));
        memcpy(entry->FileName, found.cFileName, length * sizeof(WCHAR));
        if (last != nullptr) last->NextEntryOffset = static_cast<DWORD>(out + at - reinterpret_cast<BYTE*>(last));
        last = entry;
        used = at + bytes;
        handle->next++;
    }
    if (last == nullptr) {
        SetLastErrorValue(handle->next < handle->entries.size() ? ERROR_MORE_DATA : ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    Handle* handle = Enter(Api::GetFileSizeEx, file, HandleKind::File);
    if (handle == nullptr) return FALSE;
    size->QuadPart = static_cast<int64_t>(handle->content->size());
    return TRUE;
}

BOOL WINAPI MoveFileExW(LPCWSTR wideFrom, LPCWSTR wideTo, DWORD flags) {
    DWORD status = 0;
    std::string from = Utf8(wideFrom);
    std::string to = Utf8(wideTo);
    if (Faulted(Api::MoveFileExW, to, &status)) return FALSE;
    Node* fromParent = nullptr;
    Node* source = Resolve(from, false, &fromParent);
    Node* toParent = nullptr;
    Node* existing = Resolve(to, false, &toParent);
    DWORD error = 0;
    if (source == nullptr) {
        error = fromParent == nullptr ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    } else if (toParent == nullptr) {
        error = ERROR_PATH_NOT_FOUND;
    } else if (InUse(PathKey(from), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
        error = ERROR_SHARING_VIOLATION;
    } else if (existing != nullptr && existing != source) {
        // The name is replaced, never followed: a link or a second name of
        // another file goes, what it stands for stays. A folder, a read-only
        // file or one that is open is not replaced.
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
            error = ERROR_ALREADY_EXISTS;
        } else if (existing->directory || (existing->attributes & FILE_ATTRIBUTE_READONLY) ||
                   InUse(PathKey(to), 0, 0, true) || (existing->unixLink && Through(existing, 0) != nullptr &&
                                                      Through(existing, 0)->directory)) {
            error = ERROR_ACCESS_DENIED;
        }
    }
    if (error != 0) {
        SetLastErrorValue(error);
        return FALSE;
    }
    std::string oldKey = PathKey(from);
    std::string newKey = PathKey(to);
    if (existing != nullptr && existing != source) Unlink(toParent, existing);
    std::unique_ptr<Node> moved = std::move(fromParent->children[Upper(source->name)]);
    fromParent->children.erase(Upper(moved->name));
    moved->name = Parse(to).parts.back();
    toParent->children[Upper(moved->name)] = std::move(moved);
    for (auto& entry : M().handles) {
        if (entry.second.kind == HandleKind::File && entry.second.file.path == oldKey) entry.second.file.path = newKey;
    }
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object) {
    DWORD status = 0;
    bool faulted = Faulted(Api::CloseHandle, "", &status);
    auto it = M().handles.find(reinterpret_cast<uintptr_t>(object));
    if (it == M().handles.end() || it->second.kind == HandleKind::Key || it->second.kind == HandleKind::Find) {
        M().misuses++;
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Handle& handle = it->second;
    if (handle.kind == HandleKind::File && handle.deleteOnClose) {
        // The name goes with the last handle: a folder only when empty, a
        // drive's root never.
        Node* parent = nullptr;
        Node* node = Resolve(handle.file.path, false, &parent);
        if (node != nullptr && parent != nullptr && (node->children.empty() || !node->linkTarget.empty())) {
            Unlink(parent, node);
        }
    }
    if (handle.kind == HandleKind::Mutex) {
        auto mutex = M().mutexes.find(handle.mutexName);
        if (mutex != M().mutexes.end()) {
            // Closed while held: the next to wait finds it abandoned.
            if (mutex->second.heldHere) {
                mutex->second.heldHere = false;
                mutex->second.abandoned = true;
            }
            if (--mutex->second.handles == 0 && !mutex->second.external) M().mutexes.erase(mutex);
        }
    }
    M().handles.erase(it);
    return faulted ? FALSE : TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR widePath) {
    DWORD status = 0;
    std::string path = Utf8(widePath);
    if (Faulted(Api::GetFileAttributesW, path, &status)) return INVALID_FILE_ATTRIBUTES;
    Node* parent = nullptr;
    Node* node = Resolve(path, false, &parent);
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (Shown(node, &attributes) == nullptr) {
        SetLastErrorValue(parent == nullptr ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributes;
}

static HANDLE FindFirst(const std::string& text, LPWIN32_FIND_DATAW data) {
    // The pattern is normalised as one path, so its folders on the way lose a
    // trailing dot as any other path's do.
    ParsedPath folderPath = Parse(text);
    std::string mask;
    if (!text.empty() && text.back() != '\\' && text.back() != '/' && !folderPath.parts.empty()) {
        mask = folderPath.parts.back();
        folderPath.parts.pop_back();
    }
    Node* parent = nullptr;
    Node* folder = ResolveParsed(folderPath, true, &parent, 0);
    if (folder == nullptr || !folder->directory) {
        SetLastErrorValue(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Handle handle(HandleKind::Find);
    handle.entries = Listing(folder, folderPath.parts.empty(), mask);
    if (handle.entries.empty()) {
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = handle.entries[0];
    handle.next = 1;
    return NewHandle(handle);
}

HANDLE WINAPI FindFirstFileW(LPCWSTR widePattern, LPWIN32_FIND_DATAW data) {
    DWORD status = 0;
    std::string text = Utf8(widePattern);
    if (Faulted(Api::FindFirstFileW, text, &status)) return INVALID_HANDLE_VALUE;
    return FindFirst(text, data);
}

BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
    Handle* handle = Enter(Api::FindNextFileW, find, HandleKind::Find);
    if (handle == nullptr) return FALSE;
    if (handle->next >= handle->entries.size()) {
        SetLastErrorValue(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = handle->entries[handle->next++];
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE find) {
    DWORD status = 0;
    bool faulted = Faulted(Api::FindClose, "", &status);
    if (FindHandle(find, HandleKind::Find) == nullptr) {
        M().misuses++;
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    M().handles.erase(reinterpret_cast<uintptr_t>(find));
    return faulted ? FALSE : TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR widePath) {
    DWORD status = 0;
    std::string path = Utf8(widePath);
    if (Faulted(Api::DeleteFileW, path, &status)) return FALSE;
    Node* parent = nullptr;
    Node* node = PastUnixLink(Resolve(path, false, &parent), &path, &parent);
    DWORD error = 0;
    if (node == nullptr) {
        error = parent == nullptr ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    } else if (node->directory || (node->attributes & FILE_ATTRIBUTE_READONLY)) {
        error = ERROR_ACCESS_DENIED;
    } else if (InUse(PathKey(path), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
        error = ERROR_SHARING_VIOLATION;
    }
    if (error != 0) {
        SetLastErrorValue(error);
        return FALSE;
    }
    // The name goes; a link's target, or the other names of a file, stay.
    // Another process that holds the file, sharing its deletion, keeps the
    // name until it closes it, which it never does here (measured).
    for (const OpenFile& open : M().externalOpens) {
        if (open.path == PathKey(path)) return TRUE;
    }
    Unlink(parent, node);
    return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR widePath) {
    DWORD status = 0;
    std::string path = Utf8(widePath);
    if (Faulted(Api::RemoveDirectoryW, path, &status)) return FALSE;
    Node* parent = nullptr;
    Node* node = PastUnixLink(Resolve(path, false, &parent), &path, &parent);
    DWORD error = 0;
    if (node == nullptr) {
        error = parent == nullptr ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    } else if (!node->directory) {
        error = ERROR_DIRECTORY;
    } else if (parent == nullptr) {
        error = ERROR_ACCESS_DENIED;  // a drive's root
    } else if (node->linkTarget.empty() && !node->children.empty()) {
        error = ERROR_DIR_NOT_EMPTY;
    } else if (InUse(PathKey(path), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
        error = ERROR_SHARING_VIOLATION;
    }
    if (error != 0) {
        SetLastErrorValue(error);
        return FALSE;
    }
    // A link goes by itself; what it stands for stays.
    Unlink(parent, node);
    return TRUE;
}

}  // extern "C"
