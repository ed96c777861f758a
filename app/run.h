// The fixed order of one repair pass.
#pragma once

#include "platform/win32.h"

// The operations a pass calls, so tests can watch the order with doubles.
struct Phases {
    void (*EnableLogging)();
    bool (*CheckDriverVersion)();
    void (*GetCurrentConfig)();
    void (*UninstallOldDriver)();
    void (*DeleteOldRegistryKey)();
    void (*DeleteOldDirectory)();
    DWORD (*InstallNewDriver)(HINSTANCE instance);
    void (*CloseLogFile)();
};

extern const Phases kProductPhases;

// String table ids of the usage box.
enum { IDS_USAGE_CAPTION = 103, IDS_USAGE_TEXT = 105 };

// Parses the tail, then shows the usage box or runs the phases. Always 0.
int RunSequence(HINSTANCE instance, char* tail, const Phases& phases);

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show);
