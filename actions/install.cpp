#include "actions/install.h"

#include <string.h>

#include "actions/exec.h"
#include "inspect/config_snapshot.h"
#include "log/log.h"
#include "package/package.h"
#include "platform/bounded_text.h"

// This program's folder, without a trailing backslash.
static DWORD GetModuleFolder(HINSTANCE instance, bool logged, WidePath* folder) {
    DWORD status = ERROR_SUCCESS;
    DWORD length = GetModuleFileNameW(instance, folder->text, static_cast<DWORD>(folder->kCapacity));
    if (length == 0) {
        status = GetLastError();
        if (logged) WriteLog(LOG_ESSENTIAL, "ERROR: GetModuleFileName failed (err=%d)\r\n", static_cast<int>(status));
    } else if (length >= folder->kCapacity) {
        // A full buffer means the path was cut; older systems leave it unterminated.
        folder->text[folder->kCapacity - 1] = 0;
        status = ERROR_FILENAME_EXCED_RANGE;
        if (logged) LogPathTooLong(folder->text);
    } else {
        if (logged) WriteLog(LOG_INFO, "ModuleFileName=[%s]\r\n", AsLogged(folder->text).text);
        size_t last = 0;
        for (size_t i = 0; folder->text[i] != 0; ++i) {
            if (folder->text[i] == u'\\') last = i;
        }
        if (folder->text[last] == u'\\') folder->text[last] = 0;
        if (logged) WriteLog(LOG_INFO, "ModuleFileDirectory=[%s]\r\n", AsLogged(folder->text).text);
    }
    return status;
}

// The first file beside this program whose name matches the setup's
// pattern: a folder of that name is no program and is passed over.
static DWORD FindSetup(HINSTANCE instance, bool logged, WidePath* folder, WIN32_FIND_DATAW* setup) {
    WidePath pattern;
    DWORD status = GetModuleFolder(instance, logged, folder);
    if (status == ERROR_SUCCESS && (!pattern.Copy(folder->text) || !pattern.Append(u"\\") ||
                                    !pattern.Append(kSetupPattern))) {
        status = ERROR_FILENAME_EXCED_RANGE;
        if (logged) LogPathTooLong(pattern.text);
    }
    if (status == ERROR_SUCCESS) {
        HANDLE find = FindFirstFileW(pattern.text, setup);
        bool found = find != INVALID_HANDLE_VALUE;
        while (found && (setup->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) found = FindNextFileW(find, setup) != FALSE;
        // The listing ends with "no more files"; a pattern that matched
        // only folders reads as no match at all.
        if (!found) status = find == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_FILE_NOT_FOUND;
        if (find != INVALID_HANDLE_VALUE) FindClose(find);
        if (logged && !found) {
            WriteLog(LOG_ESSENTIAL, "ERROR: FindFirstFile failed (err=%d)\r\n", static_cast<int>(status));
        } else if (logged) {
            WriteLog(LOG_INFO, "File - attrib=0x%X, name=%s\r\n", setup->dwFileAttributes, AsLogged(setup->cFileName).text);
        }
    }
    return status;
}

// The setup's path quoted as one token, then one switch per recorded choice.
static DWORD BuildCommandLine(const WCHAR* folder, const WCHAR* setupName, ConfigFlags mask, WidePath* commandLine) {
    bool whole = commandLine->Copy(u"\"") && commandLine->Append(folder) && commandLine->Append(u"\\") &&
                 commandLine->Append(setupName) && commandLine->Append(u"\"");
    for (size_t i = 0; whole && i < CountOf(kChoices); ++i) {
        const Choice& choice = kChoices[i];
        if (!(mask & choice.bit)) continue;
        WriteLog(LOG_INFO, "%s ==> add /v\"%s=1\"\r\n", choice.label, choice.property);
        whole = commandLine->Append(u" /v\"") && commandLine->AppendAscii(choice.property) &&
                commandLine->Append(u"=1\"");
    }
    if (!whole) LogCommandLineTooLong();
    return whole ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE);
}

DWORD InstallNewDriver(HINSTANCE instance) {
    TraceEnter("InstallNewDriver");
    WidePath folder;
    WidePath commandLine;
    WIN32_FIND_DATAW setup;
    memset(&setup, 0, sizeof setup);

    // Without a readable snapshot the setup still runs, with no switches.
    ConfigFlags mask = 0;
    ReadStoredConfig(&mask, true);
    DWORD result = FindSetup(instance, true, &folder, &setup);
    if (result == ERROR_SUCCESS) result = BuildCommandLine(folder.text, setup.cFileName, mask, &commandLine);
    if (result == ERROR_SUCCESS) result = ExecCmd(&commandLine);

    TraceExit("InstallNewDriver");
    return result;
}

bool SetupAvailable(HINSTANCE instance) {
    WidePath folder;
    WidePath path;
    WIN32_FIND_DATAW setup;
    memset(&setup, 0, sizeof setup);

    DWORD status = FindSetup(instance, false, &folder, &setup);
    if (status == ERROR_SUCCESS &&
        (!path.Copy(folder.text) || !path.Append(u"\\") || !path.Append(setup.cFileName))) {
        status = ERROR_FILENAME_EXCED_RANGE;
    }
    if (status == ERROR_SUCCESS) {
        // A file that cannot be read cannot be started either.
        HANDLE file = CreateFileW(path.text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            status = GetLastError();
        } else {
            CloseHandle(file);
        }
    }
    if (status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, "ERROR: no setup program to start beside this program, nothing removed (err=%d)\r\n",
                 static_cast<int>(status));
    }
    return status == ERROR_SUCCESS;
}
