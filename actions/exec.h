// Starts one program from a complete command line and waits for its end.
#pragma once

#include "platform/bounded_text.h"

// The exit code, or the status of the call that failed. The program is
// started in a job that ends it when this run ends, however that happens.
DWORD ExecCmd(WidePath* commandLine);
