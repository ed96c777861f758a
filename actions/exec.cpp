#include "actions/exec.h"

#include "log/log.h"

// Placeholder until the command runner lands.
DWORD ExecCmd(PathText*) {
    TraceEnter("ExecCmd");
    TraceExit("ExecCmd");
    return 0;
}
