// Files, folders, listings and handles on the simulated drive. Paths are
// case-insensitive and normalised as Win32 does it (measured against Wine's
// path collapsing): trailing dots and blanks of the last component are
// dropped, and one trailing dot of every folder on the way; a "\\?\" path
// is taken verbatim. Links in the middle of a path are followed.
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
    node->content = content;
}

void AddLink(const std::string& path, const std::string& target, bool directory) {
    Node* node = Create(path, directory,
                        FILE_ATTRIBUTE_REPARSE_POINT | (directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE));
    node->linkTarget = target;
}

void HoldOpen(const std::string& path, DWORD access, DWORD share) {
    M().externalOpens.push_back(OpenFile{PathKey(path), access, share});
}

bool Exists(const std::string& path) {
    Node* parent = nullptr;
    return Resolve(path, false, &parent) != nullptr;
}

bool ReadFile(const std::string& path, std::string* content) {
    Node* parent = nullptr;
    Node* node = Resolve(path, true, &parent);
    if (node == nullptr || node->directory) return false;
    *content = node->content;
    return true;
}

static void DumpNode(const Node& node, const std::string& path, std::vector<std::string>* out) {
    char attributes[16];
    snprintf(attributes, sizeof attributes, "%04X", static_cast<unsigned>(node.attributes));
    std::string line = path + (node.directory ? "\\ " : " ") + attributes;
    if (!node.linkTarget.empty()) line += " -> " + node.linkTarget;
    if (!node.directory) line += " " + std::to_string(node.content.size());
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

static bool Match(const char* mask, const char* name) {
    if (*mask == '\0') return *name == '\0';
    if (*mask == '*') return Match(mask + 1, name) || (*name != '\0' && Match(mask, name + 1));
    if (*name == '\0') return false;
    if (*mask != '?' && toupper(static_cast<unsigned char>(*mask)) != toupper(static_cast<unsigned char>(*name)))
        return false;
    return Match(mask + 1, name + 1);
}

static bool Conflicts(const OpenFile& open, DWORD access, DWORD share) {
    if ((access & GENERIC_READ) && !(open.share & FILE_SHARE_READ)) return true;
    if ((access & GENERIC_WRITE) && !(open.share & 0x2)) return true;
    if ((open.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
    if ((open.access & GENERIC_WRITE) && !(share & 0x2)) return true;
    return false;
}

static bool InUse(const std::string& key, DWORD access, DWORD share) {
    for (const OpenFile& open : M().externalOpens) {
        if (open.path == key && Conflicts(open, access, share)) return true;
    }
    for (const auto& entry : M().handles) {
        if (entry.second.kind == HandleKind::File && entry.second.file.path == key &&
            Conflicts(entry.second.file, access, share))
            return true;
    }
    return false;
}

static const uintptr_t kStdoutHandle = 0x7770;

}  // namespace host

using namespace host;

extern "C" {

HANDLE WINAPI GetStdHandle(DWORD which) {
    DWORD status = 0;
    if (Faulted(Api::GetStdHandle, "", &status)) return INVALID_HANDLE_VALUE;
    if (which != STD_OUTPUT_HANDLE || !M().stdoutAvailable) return nullptr;
    return reinterpret_cast<HANDLE>(kStdoutHandle);
}

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD, HANDLE) {
    DWORD status = 0;
    if (Faulted(Api::CreateFileA, path ? path : "", &status)) return INVALID_HANDLE_VALUE;
    Node* parent = nullptr;
    Node* node = Resolve(path, true, &parent);
    DWORD error = 0;
    if (parent == nullptr && node == nullptr) {
        error = ERROR_PATH_NOT_FOUND;
    } else if (node != nullptr && node->directory) {
        error = ERROR_ACCESS_DENIED;
    } else if (disposition == OPEN_EXISTING && node == nullptr) {
        error = ERROR_FILE_NOT_FOUND;
    } else if (disposition != OPEN_EXISTING && disposition != CREATE_ALWAYS) {
        error = ERROR_INVALID_PARAMETER;
    } else if (node != nullptr && (access & GENERIC_WRITE) && (node->attributes & FILE_ATTRIBUTE_READONLY)) {
        error = ERROR_ACCESS_DENIED;
    } else if (node != nullptr && InUse(PathKey(path), access, share)) {
        error = ERROR_SHARING_VIOLATION;
    }
    if (error != 0) {
        SetLastErrorValue(error);
        return INVALID_HANDLE_VALUE;
    }
    if (node == nullptr) {
        node = Create(path, false, FILE_ATTRIBUTE_ARCHIVE);
    } else if (disposition == CREATE_ALWAYS) {
        node->content.clear();
    }
    Handle handle(HandleKind::File);
    handle.file = OpenFile{PathKey(path), access, share};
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
        Node* parent = nullptr;
        Node* node = Resolve(handle->file.path, true, &parent);
        if (node != nullptr) node->content.append(bytes, size);
    }
    if (written != nullptr) *written = size;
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
    M().handles.erase(it);
    return faulted ? FALSE : TRUE;
}

HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    DWORD status = 0;
    if (Faulted(Api::FindFirstFileA, pattern ? pattern : "", &status)) return INVALID_HANDLE_VALUE;
    std::string text = pattern ? pattern : "";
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
    auto add = [&](const std::string& name, const Node& node) {
        if (!Match(mask.c_str(), name.c_str())) return;
        WIN32_FIND_DATAA entry;
        memset(&entry, 0, sizeof entry);
        entry.dwFileAttributes = node.attributes;
        entry.nFileSizeLow = static_cast<DWORD>(node.content.size());
        snprintf(entry.cFileName, sizeof entry.cFileName, "%s", name.c_str());
        handle.entries.push_back(entry);
    };
    bool isRoot = folderPath.parts.empty();
    if (!isRoot) {
        add(".", *folder);
        add("..", *folder);
    }
    for (const auto& child : folder->children) add(child.second->name, *child.second);
    if (handle.entries.empty()) {
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = handle.entries[0];
    handle.next = 1;
    return NewHandle(handle);
}

BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    DWORD status = 0;
    if (Faulted(Api::FindNextFileA, "", &status)) return FALSE;
    Handle* handle = FindHandle(find, HandleKind::Find);
    if (handle == nullptr) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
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

BOOL WINAPI DeleteFileA(LPCSTR path) {
    DWORD status = 0;
    if (Faulted(Api::DeleteFileA, path ? path : "", &status)) return FALSE;
    Node* parent = nullptr;
    Node* node = Resolve(path, false, &parent);
    DWORD error = 0;
    if (node == nullptr) {
        error = parent == nullptr ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    } else if (node->directory || (node->attributes & FILE_ATTRIBUTE_READONLY)) {
        error = ERROR_ACCESS_DENIED;
    } else if (InUse(PathKey(path), 0x10000 /* DELETE */, 0) || InUse(PathKey(path), GENERIC_READ, 0)) {
        error = ERROR_SHARING_VIOLATION;
    }
    if (error != 0) {
        SetLastErrorValue(error);
        return FALSE;
    }
    parent->children.erase(Upper(node->name));
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR path) {
    DWORD status = 0;
    if (Faulted(Api::RemoveDirectoryA, path ? path : "", &status)) return FALSE;
    Node* parent = nullptr;
    Node* node = Resolve(path, false, &parent);
    DWORD error = 0;
    if (node == nullptr) {
        error = parent == nullptr ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    } else if (!node->directory) {
        error = 267;  // ERROR_DIRECTORY
    } else if (parent == nullptr) {
        error = ERROR_ACCESS_DENIED;  // a drive's root
    } else if (node->linkTarget.empty() && !node->children.empty()) {
        error = ERROR_DIR_NOT_EMPTY;
    }
    if (error != 0) {
        SetLastErrorValue(error);
        return FALSE;
    }
    // A link goes by itself; what it stands for stays.
    parent->children.erase(Upper(node->name));
    return TRUE;
}

}  // extern "C"
