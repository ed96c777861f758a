#include "actions/exec.h"

#include <string.h>

#include "log/log.h"

DWORD ExecCmd(WidePath* commandLine) {
    TraceEnter("ExecCmd");
    DWORD result = 0;
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);

    WriteLog(LOG_ESSENTIAL, "Execute command - [%s]\r\n", AsLogged(commandLine->text).text);
    if (!CreateProcessW(nullptr, commandLine->text, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
        result = GetLastError();
        WriteLog(LOG_ESSENTIAL, "ERROR: CreateProcess failed (err=%d)\r\n", static_cast<int>(result));
    } else {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD exitCode = 0;
        if (!GetExitCodeProcess(process.hProcess, &exitCode)) {
            result = GetLastError();
            WriteLog(LOG_ESSENTIAL, "ERROR: GetExitCodeProcess failed (err=%d)\r\n", static_cast<int>(result));
        } else {
            result = exitCode;
            if (exitCode != 0) {
                WriteLog(LOG_ESSENTIAL, "ERROR: command failed (err=%d)\r\n", static_cast<int>(exitCode));
            } else {
                WriteLog(LOG_INFO, "Command completed successfully\r\n");
            }
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    TraceExit("ExecCmd");
    return result;
}
