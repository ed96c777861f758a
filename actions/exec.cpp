#include "actions/exec.h"

#include <string.h>

#include "actions/step.h"
#include "log/log.h"

// A job that ends its programs when its last handle closes: this run's own,
// when the run ends, also when it is killed. Programs the started one
// starts break away, so what a setup leaves running on purpose stays.
// nullptr when the platform refuses one; the program then runs without.
static HANDLE MakeJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        WriteLog(LOG_ESSENTIAL, "ERROR: %s failed, the program may outlive this run (err=%d)\r\n", "CreateJobObject",
                 static_cast<int>(GetLastError()));
    } else {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        memset(&limits, 0, sizeof limits);
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            WriteLog(LOG_ESSENTIAL, "ERROR: %s failed, the program may outlive this run (err=%d)\r\n",
                     "SetInformationJobObject", static_cast<int>(GetLastError()));
            CloseHandle(job);
            job = nullptr;
        }
    }
    return job;
}

DWORD ExecCmd(WidePath* commandLine) {
    TraceEnter("ExecCmd");
    DWORD result = 0;
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);

    HANDLE job = MakeJob();
    WriteLog(LOG_ESSENTIAL, "Execute command - [%s]\r\n", AsLogged(commandLine->text).text);
    // Suspended until it is in the job, so not even its first instruction runs outside it.
    if (!CreateProcessW(nullptr, commandLine->text, nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process)) {
        result = GetLastError();
        WriteLog(LOG_ESSENTIAL, "ERROR: CreateProcess failed (err=%d)\r\n", static_cast<int>(result));
    } else {
        // Inside a job that allows no other (older Windows), the program runs on its own.
        if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
            WriteLog(LOG_ESSENTIAL, "ERROR: %s failed, the program may outlive this run (err=%d)\r\n",
                     "AssignProcessToJobObject", static_cast<int>(GetLastError()));
        }
        DWORD exitCode = 0;
        if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
            // Left suspended it would never end, and the wait with it.
            result = GetLastError();
            WriteLog(LOG_ESSENTIAL, "ERROR: ResumeThread failed (err=%d)\r\n", static_cast<int>(result));
            TerminateProcess(process.hProcess, result);
        } else {
            WaitForSingleObject(process.hProcess, INFINITE);
            if (!GetExitCodeProcess(process.hProcess, &exitCode)) {
                result = GetLastError();
                WriteLog(LOG_ESSENTIAL, "ERROR: GetExitCodeProcess failed (err=%d)\r\n", static_cast<int>(result));
            } else {
                result = exitCode;
                if (exitCode == 0) {
                    WriteLog(LOG_INFO, "Command completed successfully\r\n");
                } else if (NeedsRestart(exitCode)) {
                    WriteLog(LOG_ESSENTIAL, "Command completed, a restart is needed to finish it (err=%d)\r\n",
                             static_cast<int>(exitCode));
                } else {
                    WriteLog(LOG_ESSENTIAL, "ERROR: command failed (err=%d)\r\n", static_cast<int>(exitCode));
                }
            }
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (job != nullptr) CloseHandle(job);

    TraceExit("ExecCmd");
    return result;
}
