#include "app/outcome.h"

#include "generated/version.h"
#include "log/log.h"
#include "platform/bounded_text.h"
#include "store/program_key.h"

const OutcomeRow kOutcomes[kOutcomeCount] = {
    // the old package removed, the setup ended with 0
    {"repaired", ERROR_SUCCESS, "repaired the machine"},
    // nothing removed, the setup ended with 0
    {"installed", ERROR_SUCCESS, "installed the new package"},
    // -uninstall_only removed the old package
    {"removed", ERROR_SUCCESS, "removed the old package"},
    // -uninstall_only found no old package, or both phase options were given
    {"nothing-to-do", ERROR_SUCCESS, "found nothing to do"},
    // done, but the removal or the setup wants a restart
    {"restart-needed", ERROR_SUCCESS_REBOOT_REQUIRED, "needs a restart to finish"},
    // no setup this run could start
    {"no-setup", ERROR_INSTALL_FAILURE, "found no setup"},
    // the setup failed or could not be started
    {"setup-failed", ERROR_INSTALL_FAILURE, "saw the setup fail"},
    // the removal failed, or the choices or the journal could not be written
    {"removal-failed", ERROR_INSTALL_FAILURE, "saw the removal fail"},
    // Windows Installer stayed busy with another installation
    {"busy", ERROR_INSTALL_ALREADY_RUNNING, "found Windows Installer busy"},
    // -install_only found the old package still registered
    {"old-package-installed", ERROR_INSTALL_FAILURE, "found the old package still installed"},
    // the record until the run's end: a run killed on the way leaves it
    // (never an exit code: the record is replaced before the process ends)
    {"started", ERROR_SUCCESS, "did not finish"},
};

// Both records write the same values; the status of the first that failed.
static LSTATUS WriteRecord(const char* mode, const Outcome& outcome) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    BoundedText<32> when;
    // 20 characters, whatever the clock says: it always fits.
    (void)when.Format("%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                now.wSecond);
    return WriteOutcomeRecord(when.text, PKGMEND_VERSION_TEXT, mode, outcome.word(), outcome.status).status;
}

void RecordStart(const char* mode) {
    // Silent: the record at the end tries again and says when it cannot.
    (void)WriteRecord(mode, Outcome{OutcomeKind::Started, ERROR_SUCCESS});
}

void RecordOutcome(const char* mode, const Outcome& outcome) {
    LSTATUS status = WriteRecord(mode, outcome);
    if (status != ERROR_SUCCESS)
        WriteLog(LOG_ESSENTIAL, "ERROR: the outcome of this run cannot be recorded (err=%d)\r\n", static_cast<int>(status));
}
