// The fixed order of one repair pass.
#pragma once

#include "platform/win32.h"

// The operations a pass calls, so tests can watch the order with doubles.
struct Phases {
    bool (*AcquireRunLock)();
    void (*EnableLogging)();
    bool (*CheckDriverVersion)();
    bool (*SetupAvailable)(HINSTANCE instance);
    void (*GetCurrentConfig)();
    void (*UninstallOldDriver)();
    void (*DeleteOldRegistryKey)();
    void (*DeleteOldDirectory)();
    void (*DeleteLeftovers)();
    DWORD (*InstallNewDriver)(HINSTANCE instance);
    void (*CloseLogFile)();
    void (*ReleaseRunLock)();
};

extern const Phases kProductPhases;

// Parses the tail, then shows the usage box or runs the phases. Always 0.
int RunSequence(HINSTANCE instance, char* tail, const Phases& phases);

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show);
