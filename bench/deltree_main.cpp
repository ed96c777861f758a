// deltree.exe [-log] FOLDER
// The product's own DeleteDirectory on one folder, in a GUI-subsystem program
// built with the product's flags, so the benchmark can time the removal alone
// without the msiexec run that comes before it in a removal phase. -log
// switches the trace log on (one line per entry) as -enable_logging does.
// Exit code: DeleteDirectory's status.
#include <stdlib.h>
#include <string.h>

#include "actions/delete_directory.h"
#include "log/log.h"
#include "platform/bounded_text.h"

extern "C" int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int first = 1;
    if (__argc > 2 && strcmp(__argv[1], "-log") == 0) {
        EnableLogging();
        first = 2;
    }
    if (first >= __argc) return ERROR_INVALID_PARAMETER;
    // The benchmark's folders have ASCII names.
    WidePath folder;
    if (!folder.AppendAscii(__argv[first])) return ERROR_FILENAME_EXCED_RANGE;
    DWORD status = DeleteDirectory(folder.text);
    CloseLogFile();
    return static_cast<int>(status);
}
