#include "app/outcome.h"

#include "generated/version.h"
#include "log/log.h"
#include "store/program_key.h"
#include "platform/bounded_text.h"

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
