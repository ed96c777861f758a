#include "inspect/config_snapshot.h"

#include "log/log.h"

// Placeholder until the snapshot lands.
void GetCurrentConfig() {
    TraceEnter("GetCurrentConfig");
    TraceExit("GetCurrentConfig");
}
