#include "actions/installer_wait.h"

#include "log/log.h"
#include "package/package.h"

static DWORD InstallerWaitSeconds() {
    DWORD seconds = StoredInstallerWait();
    // A day at most, so the milliseconds fit and the wait never reads as INFINITE.
    return seconds < 86400 ? seconds : 86400;
}

enum class MutexState { Free, Held, Unknown };

// Read without taking it: a test that took the mutex, however briefly,
// could make an installation starting beside it fail with 1618.
static MutexState ReadMutex(HANDLE mutex, NtQueryMutantCall query) {
    MutantBasicInformation info = {};
    if (query == nullptr || query(mutex, 0, &info, sizeof info, nullptr) != 0) return MutexState::Unknown;
    return info.currentCount > 0 ? MutexState::Free : MutexState::Held;
}

// How often a held mutex is read again while the run waits.
static const DWORD kPollMilliseconds = 250;

bool InstallerIdle() {
    bool idle = true;
    // No mutex: Windows Installer has not run since the machine started.
    HANDLE mutex = OpenMutexW(MUTANT_QUERY_STATE | SYNCHRONIZE, FALSE, kInstallerMutex);
    if (mutex != nullptr) {
        HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
        NtQueryMutantCall query =
            ntdll != nullptr ? reinterpret_cast<NtQueryMutantCall>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQueryMutant")))
                              : nullptr;
        MutexState state = ReadMutex(mutex, query);
        const bool queried = state != MutexState::Unknown;
        DWORD wait = WAIT_OBJECT_0;
        if (!queried) {
            // Without the query (no such call in this ntdll) only a wait
            // tells: the mutex is taken for as long as the test lasts.
            wait = WaitForSingleObject(mutex, 0);
        }
        if (state == MutexState::Held || wait == WAIT_TIMEOUT) {
            DWORD seconds = InstallerWaitSeconds();
            WriteLog(LOG_ESSENTIAL, "Windows Installer is busy with another installation, waiting up to %u s\r\n",
                     static_cast<unsigned>(seconds));
            if (queried) {
                for (DWORD waited = 0; state == MutexState::Held && waited < seconds * 1000; waited += kPollMilliseconds) {
                    Sleep(kPollMilliseconds);
                    state = ReadMutex(mutex, query);
                }
            } else {
                wait = WaitForSingleObject(mutex, seconds * 1000);
            }
        }
        // Taken only to see that it is free: given back at once.
        if (!queried && (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)) ReleaseMutex(mutex);
        CloseHandle(mutex);
        // A read or wait that fails tells nothing: the run goes on, as without a mutex.
        idle = queried ? state != MutexState::Held : wait != WAIT_TIMEOUT;
    }
    if (!idle) {
        WriteLog(LOG_ESSENTIAL, "ERROR: Windows Installer is still busy with another installation, the rest is left to the next run (err=%d)\r\n",
                 static_cast<int>(ERROR_INSTALL_ALREADY_RUNNING));
        WriteStdout("pkgmend: Windows Installer is busy with another installation; this run leaves the rest to the next one\r\n");
    }
    return idle;
}
