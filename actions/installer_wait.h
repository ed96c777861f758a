// The wait for another installation: Windows Installer's machine-wide mutex.
#pragma once

#include "platform/win32.h"

// Whether Windows Installer is free for this run to start an installation
// or take a snapshot: waits for another installation to end, up to the time
// set beside CurrentConfig (InstallerWaitSeconds). Says so on standard
// output and in the log when it is still going.
bool InstallerIdle();
