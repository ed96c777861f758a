// Registry calls on the simulated machine: HKEY_LOCAL_MACHINE, paths
// case-insensitive, values as raw bytes with their type.
#include <string.h>

#include <sstream>

#include "platform/host/state.h"

namespace host {

static std::vector<std::string> SplitKeyPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

static std::string StripRoot(const std::string& path) {
    std::string upper = Upper(path);
    for (const char* root : {"HKEY_LOCAL_MACHINE\\", "HKLM\\"}) {
        if (upper.compare(0, strlen(root), root) == 0) return path.substr(strlen(root));
    }
    return path;
}

// Keys made on the way take `isVolatile`.
static Key* Walk(const std::vector<std::string>& parts, bool create, bool isVolatile = false) {
    Key* key = &M().registry;
    for (const std::string& part : parts) {
        auto it = key->subkeys.find(Upper(part));
        if (it == key->subkeys.end()) {
            if (!create) return nullptr;
            auto child = std::make_unique<Key>();
            child->name = part;
            child->isVolatile = isVolatile;
            it = key->subkeys.emplace(Upper(part), std::move(child)).first;
        }
        key = it->second.get();
    }
    return key;
}

static void DropVolatile(Key* key) {
    for (auto it = key->subkeys.begin(); it != key->subkeys.end();) {
        if (it->second->isVolatile) {
            it = key->subkeys.erase(it);
        } else {
            DropVolatile(it->second.get());
            ++it;
        }
    }
}

// The components below HKLM of `root` + `subKey`; false for an unknown root.
static bool ResolveRoot(HKEY root, LPCSTR subKey, std::vector<std::string>* parts) {
    if (root == HKEY_LOCAL_MACHINE) {
        parts->clear();
    } else {
        Handle* handle = FindHandle(reinterpret_cast<HANDLE>(root), HandleKind::Key);
        if (handle == nullptr) return false;
        *parts = handle->keyPath;
    }
    for (const std::string& part : SplitKeyPath(subKey ? subKey : "")) parts->push_back(part);
    return true;
}

void CreateKey(const std::string& path) { Walk(SplitKeyPath(StripRoot(path)), true); }

void Restart() {
    DropVolatile(&M().registry);
    Key* manager = Walk(SplitKeyPath("SYSTEM\\CurrentControlSet\\Control\\Session Manager"), false);
    if (manager == nullptr) return;
    for (const char* name : {"PendingFileRenameOperations", "PendingFileRenameOperations2"}) manager->values.erase(Upper(name));
}

void SetValue(const std::string& path, const std::string& name, DWORD type, const std::string& data) {
    Key* key = Walk(SplitKeyPath(StripRoot(path)), true);
    key->values[Upper(name)] = {name, RegValue{type, data}};
}

void SetDword(const std::string& path, const std::string& name, DWORD value) {
    SetValue(path, name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4));
}

void SetString(const std::string& path, const std::string& name, const std::string& value) {
    SetValue(path, name, REG_SZ, value + std::string(1, '\0'));
}

bool KeyExists(const std::string& path) { return Walk(SplitKeyPath(StripRoot(path)), false) != nullptr; }

bool GetValue(const std::string& path, const std::string& name, RegValue* value) {
    Key* key = Walk(SplitKeyPath(StripRoot(path)), false);
    if (key == nullptr) return false;
    auto it = key->values.find(Upper(name));
    if (it == key->values.end()) return false;
    *value = it->second.second;
    return true;
}

static void DeleteTree(const std::string& path) {
    std::vector<std::string> parts = SplitKeyPath(StripRoot(path));
    if (parts.empty()) return;
    std::string last = Upper(parts.back());
    parts.pop_back();
    if (Key* parent = Walk(parts, false)) parent->subkeys.erase(last);
}

static std::string ParseQuoted(const std::string& text, size_t* at) {
    std::string result;
    size_t i = *at + 1;  // past the opening quote
    while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        result += text[i++];
    }
    *at = i + 1;
    return result;
}

static std::string ParseHexBytes(const std::string& text) {
    std::string bytes;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        size_t start = item.find_first_not_of(" \t\r\n\\");
        if (start == std::string::npos) continue;
        bytes += static_cast<char>(std::stoul(item.substr(start), nullptr, 16));
    }
    return bytes;
}

void ImportReg(const std::string& text) {
    // Join continuation lines (a trailing backslash) first.
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line, pending;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending += line;
        if (!pending.empty() && pending.back() == '\\' && pending.find('=') != std::string::npos) {
            pending.pop_back();
            continue;
        }
        lines.push_back(pending);
        pending.clear();
    }
    if (!pending.empty()) lines.push_back(pending);

    std::string current;
    for (std::string& raw : lines) {
        size_t first = raw.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        std::string entry = raw.substr(first);
        if (entry[0] == ';') continue;
        if (entry[0] == '[') {
            std::string path = entry.substr(1, entry.rfind(']') - 1);
            if (!path.empty() && path[0] == '-') {
                DeleteTree(path.substr(1));
                current.clear();
            } else {
                current = path;
                CreateKey(current);
            }
            continue;
        }
        if (current.empty()) continue;  // header line or a value without a key
        std::string name;
        size_t at = 0;
        if (entry[0] == '@') {
            at = 1;
        } else if (entry[0] == '"') {
            name = ParseQuoted(entry, &at);
        } else {
            continue;
        }
        if (at >= entry.size() || entry[at] != '=') continue;
        std::string data = entry.substr(at + 1);
        if (data == "-") {
            if (Key* key = Walk(SplitKeyPath(StripRoot(current)), false)) key->values.erase(Upper(name));
        } else if (!data.empty() && data[0] == '"') {
            size_t q = 0;
            SetString(current, name, ParseQuoted(data, &q));
        } else if (data.compare(0, 6, "dword:") == 0) {
            SetDword(current, name, static_cast<DWORD>(std::stoul(data.substr(6), nullptr, 16)));
        } else if (data.compare(0, 4, "hex:") == 0) {
            SetValue(current, name, REG_BINARY, ParseHexBytes(data.substr(4)));
        } else if (data.compare(0, 4, "hex(") == 0) {
            size_t close = data.find("):");
            DWORD type = static_cast<DWORD>(std::stoul(data.substr(4, close - 4), nullptr, 16));
            SetValue(current, name, type, ParseHexBytes(data.substr(close + 2)));
        }
    }
}

static void DumpKey(const Key& key, const std::string& path, std::vector<std::string>* out) {
    out->push_back("[" + path + "]");
    for (const auto& value : key.values) {
        std::ostringstream line;
        line << "[" << path << "] \"" << value.second.first << "\" type " << value.second.second.type << " :";
        for (unsigned char c : value.second.second.data) {
            static const char digits[] = "0123456789abcdef";
            line << ' ' << digits[c >> 4] << digits[c & 15];
        }
        out->push_back(line.str());
    }
    for (const auto& sub : key.subkeys) DumpKey(*sub.second, path + "\\" + sub.second->name, out);
}

std::string DumpRegistry() {
    std::vector<std::string> lines;
    for (const auto& sub : M().registry.subkeys) DumpKey(*sub.second, sub.second->name, &lines);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The value named in a key, as a query gives it.
static LSTATUS CopyValue(const Key& node, LPCSTR name, LPDWORD type, LPBYTE data, LPDWORD size) {
    auto it = node.values.find(Upper(name ? name : ""));
    if (it == node.values.end()) return ERROR_FILE_NOT_FOUND;
    const RegValue& value = it->second.second;
    if (type != nullptr) *type = value.type;
    DWORD needed = static_cast<DWORD>(value.data.size());
    if (data != nullptr) {
        if (size == nullptr) return ERROR_INVALID_PARAMETER;
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        memcpy(data, value.data.data(), needed);
        // A string stored without its terminator gets one when there is room (measured).
        bool text = value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ;
        if (text && needed > 0 && needed < *size && data[needed - 1] != 0) data[needed] = 0;
    }
    if (size != nullptr) *size = needed;
    return ERROR_SUCCESS;
}

}  // namespace host

using namespace host;

extern "C" {

LSTATUS WINAPI RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    DWORD status = 0;
    if (Faulted(Api::RegOpenKeyExA, subKey ? subKey : "", &status)) return static_cast<LSTATUS>(status);
    std::vector<std::string> parts;
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    if (!ResolveRoot(root, subKey, &parts)) return ERROR_INVALID_HANDLE;
    if (Walk(parts, false) == nullptr) return ERROR_FILE_NOT_FOUND;
    Handle handle(HandleKind::Key);
    handle.keyPath = parts;
    handle.access = access;
    *result = reinterpret_cast<HKEY>(NewHandle(handle));
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    Handle* handle = nullptr;
    LSTATUS entered = EnterReturning(Api::RegQueryValueExA, name ? name : "", reinterpret_cast<HANDLE>(key), HandleKind::Key, &handle);
    if (entered != ERROR_SUCCESS) return entered;
    Key* node = Walk(handle->keyPath, false);
    if (node == nullptr) return ERROR_KEY_DELETED;
    return CopyValue(*node, name, type, data, size);
}

// Open, query and close in one call. Only unrestricted types, the one use.
LSTATUS WINAPI RegGetValueA(HKEY root, LPCSTR subKey, LPCSTR name, DWORD flags, LPDWORD type, void* data, LPDWORD size) {
    DWORD status = 0;
    if (Faulted(Api::RegGetValueA, name ? name : "", &status)) return static_cast<LSTATUS>(status);
    if (flags != RRF_RT_ANY) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> parts;
    if (!ResolveRoot(root, subKey, &parts)) return ERROR_INVALID_HANDLE;
    Key* node = Walk(parts, false);
    if (node == nullptr) return ERROR_FILE_NOT_FOUND;
    return CopyValue(*node, name, type, static_cast<LPBYTE>(data), size);
}

// Texts stored as the "A" calls see them (UTF-8 on this machine), given as
// UTF-16; other types as they are.
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR wideName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    std::string name = wideName ? Utf8(wideName) : "";
    Handle* handle = nullptr;
    LSTATUS entered = EnterReturning(Api::RegQueryValueExW, name, reinterpret_cast<HANDLE>(key), HandleKind::Key, &handle);
    if (entered != ERROR_SUCCESS) return entered;
    Key* node = Walk(handle->keyPath, false);
    if (node == nullptr) return ERROR_KEY_DELETED;
    auto it = node->values.find(Upper(name));
    if (it == node->values.end()) return ERROR_FILE_NOT_FOUND;
    const RegValue& value = it->second.second;
    if (type != nullptr) *type = value.type;
    std::string bytes = value.data;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) {
        std::u16string wide = Utf16(value.data);
        bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(WCHAR));
    }
    DWORD needed = static_cast<DWORD>(bytes.size());
    if (data != nullptr) {
        if (size == nullptr) return ERROR_INVALID_PARAMETER;
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        memcpy(data, bytes.data(), needed);
    }
    if (size != nullptr) *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM access,
                               LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    DWORD status = 0;
    if (Faulted(Api::RegCreateKeyExA, subKey ? subKey : "", &status)) return static_cast<LSTATUS>(status);
    std::vector<std::string> parts;
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    if (!ResolveRoot(root, subKey, &parts)) return ERROR_INVALID_HANDLE;
    bool existed = Walk(parts, false) != nullptr;
    bool isVolatile = (options & REG_OPTION_VOLATILE) != 0;
    if (!existed && !isVolatile) {
        // Measured: a key kept across restarts cannot be made below one that is not.
        Key* parent = &M().registry;
        for (const std::string& part : parts) {
            auto it = parent->subkeys.find(Upper(part));
            if (it == parent->subkeys.end()) break;
            parent = it->second.get();
        }
        if (parent->isVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
    }
    // Every key made on the way is volatile with it (measured).
    Walk(parts, true, isVolatile);
    if (disposition != nullptr) *disposition = existed ? 2 : 1;
    Handle handle(HandleKind::Key);
    handle.keyPath = parts;
    handle.access = access;
    *result = reinterpret_cast<HKEY>(NewHandle(handle));
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    Handle* handle = nullptr;
    LSTATUS entered = EnterReturning(Api::RegSetValueExA, name ? name : "", reinterpret_cast<HANDLE>(key), HandleKind::Key, &handle);
    if (entered != ERROR_SUCCESS) return entered;
    if ((handle->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    Key* node = Walk(handle->keyPath, false);
    if (node == nullptr) return ERROR_KEY_DELETED;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    node->values[Upper(name ? name : "")] = {name ? name : "", RegValue{type, bytes}};
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteKeyA(HKEY root, LPCSTR subKey) {
    DWORD status = 0;
    if (Faulted(Api::RegDeleteKeyA, subKey ? subKey : "", &status)) return static_cast<LSTATUS>(status);
    std::vector<std::string> parts;
    if (!ResolveRoot(root, subKey, &parts)) return ERROR_INVALID_HANDLE;
    if (parts.empty()) return ERROR_ACCESS_DENIED;
    Key* node = Walk(parts, false);
    if (node == nullptr) return ERROR_FILE_NOT_FOUND;
    if (!node->subkeys.empty()) return ERROR_ACCESS_DENIED;
    std::string last = parts.back();
    parts.pop_back();
    Walk(parts, false)->subkeys.erase(Upper(last));
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
    DWORD status = 0;
    bool faulted = Faulted(Api::RegCloseKey, "", &status);
    Handle* handle = FindHandle(reinterpret_cast<HANDLE>(key), HandleKind::Key);
    if (handle == nullptr) {
        M().misuses++;
        return ERROR_INVALID_HANDLE;
    }
    // A failing close still releases the handle, as the platform does.
    M().handles.erase(reinterpret_cast<uintptr_t>(key));
    return faulted ? static_cast<LSTATUS>(status) : ERROR_SUCCESS;
}

}  // extern "C"
