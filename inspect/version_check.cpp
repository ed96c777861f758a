#include "inspect/version_check.h"

#include "log/log.h"

// Placeholder until the version check lands.
bool CheckDriverVersion() {
    TraceEnter("CheckDriverVersion");
    TraceExit("CheckDriverVersion");
    return false;
}
