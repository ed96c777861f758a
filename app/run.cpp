#include "app/run.h"

#include "actions/install.h"
#include "actions/removal.h"
#include "app/options.h"
#include "app/run_lock.h"
#include "app/strings.h"
#include "inspect/config_snapshot.h"
#include "inspect/version_check.h"
#include "log/log.h"
#include "platform/bounded_text.h"

const Phases kProductPhases = {
    AcquireRunLock,     EnableLogging,      CheckDriverVersion, SetupAvailable,   GetCurrentConfig,
    UninstallOldDriver, DeleteOldRegistryKey, DeleteOldDirectory, DeleteLeftovers, InstallNewDriver,
    CloseLogFile,       ReleaseRunLock,
};

static void ShowUsageBox(HINSTANCE instance) {
    BoundedText<128> caption;
    BoundedText<128> text;
    LoadStringA(instance, IDS_USAGE_CAPTION, caption.text, static_cast<int>(caption.kCapacity));
    LoadStringA(instance, IDS_USAGE_TEXT, text.text, static_cast<int>(text.kCapacity));
    MessageBoxA(nullptr, text.text, caption.text, MB_OK | MB_ICONINFORMATION);
}

// The removal phase, for a run that checks: what the check found decides
// between a removal and the clean-up of what an interrupted one left.
static void RemovalPhase(HINSTANCE instance, const Phases& phases) {
    if (!phases.CheckDriverVersion()) {
        phases.DeleteLeftovers();
    } else if (g_runFlags.UninstallOnly || phases.SetupAvailable(instance)) {
        // A full run removes only what it can replace: without a setup to
        // start, the old package stays.
        phases.GetCurrentConfig();
        phases.UninstallOldDriver();
        phases.DeleteOldRegistryKey();
        phases.DeleteOldDirectory();
    }
}

int RunSequence(HINSTANCE instance, char* tail, const Phases& phases) {
    ParseCommandLine(tail);
    if (g_runFlags.ShowUsage) {
        ShowUsageBox(instance);
    } else if (phases.AcquireRunLock()) {
        if (g_runFlags.LoggingRequested) phases.EnableLogging();
        if (!g_runFlags.InstallOnly) RemovalPhase(instance, phases);
        if (!g_runFlags.UninstallOnly) phases.InstallNewDriver(instance);
        phases.CloseLogFile();
        phases.ReleaseRunLock();
    }
    return 0;
}

// Room for the longest command line the platform allows.
static char g_tail[32768];

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // The tail is taken from the full command line by our own rule: the C
    // start-up's split differs for quotes inside the name and bytes above 127.
    // Never cut: the platform's command lines are shorter than the buffer.
    (void)TextCopy(g_tail, sizeof g_tail, CommandTail(GetCommandLineA()));
    return RunSequence(instance, g_tail, kProductPhases);
}
