#include "actions/delete_directory.h"

#include "log/log.h"

// Placeholder until the directory removal lands.
DWORD DeleteDirectory(const char*) {
    TraceEnter("DeleteDirectory");
    TraceExit("DeleteDirectory");
    return 0;
}
