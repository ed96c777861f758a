#include "app/run_lock.h"

#include "log/log.h"
#include "platform/win32.h"

// In the global namespace, so that runs in other sessions (a deployment
// agent as SYSTEM, an administrator at the console) see the same lock.
static const WCHAR kLockName[] = u"Global\\pkgmend-run";
// Owned by the administrators, whoever of them (or SYSTEM) makes it: an
// elevated token's default owner is the user, which a program without
// administrator rights could be too. Full access for SYSTEM and the
// administrators, so that a run as either can open the lock that a run as
// the other made; nobody else.
static const WCHAR kLockAccess[] = u"O:BAD:(A;;GA;;;SY)(A;;GA;;;BA)";

static const char kNotOurs[] = "pkgmend: the run lock was made by another program; going on without it\r\n";

static HANDLE g_lock = nullptr;
static bool g_owned = false;

// A lock made by a program without administrator rights. An owner that
// cannot be read is taken as one of ours.
static bool MadeByOthers(HANDLE lock) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool others = false;
    if (GetSecurityInfo(lock, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) == ERROR_SUCCESS &&
        owner != nullptr) {
        others = !IsWellKnownSid(owner, WinBuiltinAdministratorsSid) && !IsWellKnownSid(owner, WinLocalSystemSid);
    }
    if (descriptor != nullptr) LocalFree(descriptor);
    return others;
}

bool AcquireRunLock() {
    bool goOn = true;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockAccess, SDDL_REVISION_1, &descriptor, nullptr))
        security.lpSecurityDescriptor = descriptor;

    g_lock = CreateMutexW(&security, FALSE, kLockName);
    DWORD status = GetLastError();
    if (descriptor != nullptr) LocalFree(descriptor);

    if (g_lock == nullptr) {
        // Refused to us, so not made by a run of ours; or no lock can be had
        // at all. Neither may stop the repair.
        if (status == ERROR_ACCESS_DENIED) WriteStdout(kNotOurs);
    } else if (status == ERROR_ALREADY_EXISTS && MadeByOthers(g_lock)) {
        WriteStdout(kNotOurs);
        CloseHandle(g_lock);
        g_lock = nullptr;
    } else {
        DWORD wait = WaitForSingleObject(g_lock, 0);
        // An abandoned lock is the mark of a run that was ended: ours now.
        // Only a lock that is really held stops this run; a wait that fails
        // leaves it to go on without one, as before there was a lock.
        g_owned = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
        if (wait == WAIT_TIMEOUT) {
            WriteStdout("pkgmend: another run is in progress; this run changes nothing\r\n");
            goOn = false;
        }
        if (!g_owned) {
            CloseHandle(g_lock);
            g_lock = nullptr;
        }
    }
    return goOn;
}

void ReleaseRunLock() {
    if (g_owned) ReleaseMutex(g_lock);
    if (g_lock != nullptr) CloseHandle(g_lock);
    g_lock = nullptr;
    g_owned = false;
}
