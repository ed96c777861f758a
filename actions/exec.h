// Starts one program from a complete command line and waits for its end.
#pragma once

#include "platform/bounded_text.h"

// The exit code, or the status of the call that failed. The program is
// started in a job that ends it when this run ends, however that happens.
DWORD ExecCmd(WidePath* commandLine);

// Whether Windows Installer is free for this run to start an installation
// or take a snapshot: waits for another installation to end, up to the time
// set beside CurrentConfig. Says so on standard output and in the log when
// it is still going.
bool InstallerIdle();
