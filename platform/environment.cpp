#include "platform/environment.h"

DWORD GetFolderVariable(const WCHAR* name, WidePath* value) {
    DWORD status = ERROR_SUCCESS;
    // An empty value reads as 0 and leaves the status as it was: start from
    // "not found", which is what an empty folder name amounts to.
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    DWORD length = GetEnvironmentVariableW(name, value->text, static_cast<DWORD>(value->kCapacity));
    if (length == 0) {
        status = GetLastError();
        value->text[0] = 0;
    } else if (length >= value->kCapacity) {
        // The lookup reports the size it needs and leaves the buffer as it was.
        status = ERROR_INSUFFICIENT_BUFFER;
        value->text[0] = 0;
    }
    return status;
}
