#include "inspect/journal.h"

#include "log/log.h"

bool WriteRemovalStep(DWORD step) {
    KeyResult result = WriteRemovalStepValue(step);
    if (!result.keyOpened) {
        WriteLog(LOG_ESSENTIAL, kRegCreateFailedLine, result.status);
    } else if (result.status != ERROR_SUCCESS) {
        WriteLog(LOG_ESSENTIAL, "ERROR: RegSetValueEx failed (%s, err=%d)\r\n", kRemovalStepValue, result.status);
    } else {
        WriteLog(LOG_INFO, "%s=%u\r\n", kRemovalStepValue, static_cast<unsigned>(step));
    }
    return result.status == ERROR_SUCCESS;
}
