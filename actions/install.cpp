#include "actions/install.h"

#include "log/log.h"

// Placeholder until the installation lands.
DWORD InstallNewDriver(HINSTANCE) {
    TraceEnter("InstallNewDriver");
    TraceExit("InstallNewDriver");
    return 0;
}
