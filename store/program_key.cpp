#include "store/program_key.h"

#include "platform/bounded_text.h"

static LSTATUS OpenKey(REGSAM access, HKEY* key) {
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProgramKey, 0, access, key);
}

static LSTATUS MakeKey(HKEY* key) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProgramKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, key, nullptr);
}

// One value read through the key opened for it; `type` may be nullptr.
static KeyResult Query(const char* name, DWORD* type, void* data, DWORD* size) {
    HKEY key = nullptr;
    LSTATUS status = OpenKey(KEY_READ, &key);
    if (status != ERROR_SUCCESS) return {status, false};
    status = RegQueryValueExA(key, name, nullptr, type, static_cast<LPBYTE>(data), size);
    RegCloseKey(key);
    return {status, true};
}

// Of this type and exactly this size, or not there: ERROR_INVALID_PARAMETER.
static LSTATUS QueryTyped(const char* name, DWORD expectedType, void* data, DWORD expectedSize) {
    DWORD type = REG_NONE;
    DWORD size = expectedSize;
    LSTATUS status = Query(name, &type, data, &size).status;
    if (status == ERROR_SUCCESS && (type != expectedType || size != expectedSize)) status = ERROR_INVALID_PARAMETER;
    return status;
}

static KeyResult SetDword(const char* name, DWORD value) {
    HKEY key = nullptr;
    LSTATUS status = MakeKey(&key);
    if (status != ERROR_SUCCESS) return {status, false};
    status = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return {status, true};
}

KeyResult ReadSnapshot(DWORD* mask) {
    DWORD size = sizeof *mask;
    *mask = 0;
    KeyResult result = Query(kCurrentConfigValue, nullptr, mask, &size);
    // A failed query may have left bytes behind.
    if (result.status != ERROR_SUCCESS) *mask = 0;
    return result;
}

KeyResult WriteSnapshot(DWORD mask) { return SetDword(kCurrentConfigValue, mask); }

bool ReadRemovalStep(DWORD* step) {
    *step = REMOVAL_DONE;
    DWORD type = REG_NONE;
    DWORD read = 0;
    DWORD size = sizeof read;
    LSTATUS status = Query(kRemovalStepValue, &type, &read, &size).status;
    if (status == ERROR_FILE_NOT_FOUND) return false;
    // Only a DWORD 0 says no removal is under way. A value this program does
    // not write (another type or number, one that cannot be read) still says
    // a removal began: it reads as the first step, which keeps the most.
    // Written: 0 to 4, 6 and 7 (5 would be the first step owing a restart).
    bool known = status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof read &&
                 read <= REMOVAL_FOLDER_RESTART && read != (REMOVAL_MSIEXEC | REMOVAL_RESTART);
    *step = known ? read : static_cast<DWORD>(REMOVAL_MSIEXEC);
    return true;
}

KeyResult WriteRemovalStepValue(DWORD step) { return SetDword(kRemovalStepValue, step); }

LSTATUS MarkRestart() {
    HKEY key = nullptr;
    LSTATUS status = OpenKey(KEY_CREATE_SUB_KEY, &key);
    if (status != ERROR_SUCCESS) return status;
    HKEY mark = nullptr;
    status = RegCreateKeyExA(key, kRestartMarkKey + sizeof kProgramKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_READ,
                             nullptr, &mark, nullptr);
    if (status == ERROR_SUCCESS) RegCloseKey(mark);
    RegCloseKey(key);
    return status;
}

bool RestartMarked() {
    HKEY mark = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRestartMarkKey, 0, KEY_READ, &mark);
    if (status == ERROR_SUCCESS) RegCloseKey(mark);
    return status != ERROR_FILE_NOT_FOUND;
}

DWORD StoredInstallerWait() {
    DWORD seconds = 0;
    return QueryTyped(kInstallerWaitValue, REG_DWORD, &seconds, sizeof seconds) == ERROR_SUCCESS ? seconds
                                                                                               : kInstallerWaitDefault;
}

static LSTATUS SetText(HKEY key, const char* name, const char* text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(TextLength(text, 64) + 1));
}

KeyResult WriteOutcomeRecord(const char* when, const char* version, const char* mode, const char* word,
                             DWORD status) {
    HKEY key = nullptr;
    LSTATUS result = MakeKey(&key);
    if (result != ERROR_SUCCESS) return {result, false};
    const char* const names[] = {kLastRunValue, kLastVersionValue, kLastModeValue, kLastOutcomeValue};
    const char* const texts[] = {when, version, mode, word};
    for (int i = 0; i < 4 && result == ERROR_SUCCESS; ++i) result = SetText(key, names[i], texts[i]);
    if (result == ERROR_SUCCESS)
        result = RegSetValueExA(key, kLastStatusValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&status), sizeof status);
    RegCloseKey(key);
    return {result, true};
}

static RecordText ReadRecordText(HKEY key, const WCHAR* name, char* text) {
    WCHAR wide[24];
    DWORD type = REG_NONE;
    DWORD size = sizeof wide;
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(wide), &size);
    if (status == ERROR_FILE_NOT_FOUND) return RecordText::Absent;
    if (status != ERROR_SUCCESS || type != REG_SZ) return RecordText::Other;
    size_t i = 0;
    for (; i < size / sizeof(WCHAR) && wide[i] != 0; ++i) {
        if (wide[i] < 0x20 || wide[i] > 0x7E || i + 1 >= sizeof wide / sizeof wide[0]) return RecordText::Other;
        text[i] = static_cast<char>(wide[i]);
    }
    text[i] = '\0';
    return RecordText::Read;
}

void ReadOutcomeRecord(OutcomeRecord* record) {
    record->word = RecordText::Absent;
    record->when = RecordText::Absent;
    record->wordText[0] = '\0';
    record->whenText[0] = '\0';
    HKEY key = nullptr;
    if (OpenKey(KEY_READ, &key) == ERROR_SUCCESS) {
        record->word = ReadRecordText(key, u"LastOutcome", record->wordText);
        record->when = ReadRecordText(key, u"LastRun", record->whenText);
        RegCloseKey(key);
    }
}

bool ReadLogFileId(LogFileId* id) { return QueryTyped(kLogFileIdValue, REG_BINARY, id, sizeof *id) == ERROR_SUCCESS; }

HKEY OpenLogFileIdStore() {
    HKEY key = nullptr;
    return OpenKey(KEY_SET_VALUE, &key) == ERROR_SUCCESS ? key : nullptr;
}

void WriteLogFileId(HKEY store, const LogFileId& id) {
    if (store != nullptr)
        RegSetValueExA(store, kLogFileIdValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&id), sizeof id);
}
