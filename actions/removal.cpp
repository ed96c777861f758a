#include "actions/removal.h"

#include "log/log.h"

// Placeholders until the removal lands.
void UninstallOldDriver() {
    TraceEnter("UninstallOldDriver");
    TraceExit("UninstallOldDriver");
}

void DeleteOldRegistryKey() {
    TraceEnter("DeleteOldRegistryKey");
    TraceExit("DeleteOldRegistryKey");
}

void DeleteOldDirectory() {
    TraceEnter("DeleteOldDirectory");
    TraceExit("DeleteOldDirectory");
}
