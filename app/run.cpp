#include "app/run.h"

#include "actions/installer_wait.h"
#include "actions/install.h"
#include "actions/removal.h"
#include "app/detect.h"
#include "app/options.h"
#include "app/outcome.h"
#include "app/run_lock.h"
#include "app/strings.h"
#include "inspect/config_snapshot.h"
#include "inspect/version_check.h"
#include "log/log.h"
#include "platform/bounded_text.h"

const Phases kProductPhases = {
    .AcquireRunLock = AcquireRunLock,
    .EnableLogging = EnableLogging,
    .InstallerIdle = InstallerIdle,
    .CheckDriverVersion = CheckDriverVersion,
    .GetCurrentConfig = GetCurrentConfig,
    .PrepareSetup = PrepareSetup,
    .RemoveOldPackage = RemoveOldPackage,
    .DeleteLeftovers = DeleteLeftovers,
    .InstallNewDriver = InstallNewDriver,
    .RecordOutcome = RecordOutcome,
    .CloseLogFile = CloseLogFile,
    .ReleaseRunLock = ReleaseRunLock,
};

static void ShowUsageBox(HINSTANCE instance) {
    BoundedText<128> caption;
    BoundedText<128> text;
    LoadStringA(instance, IDS_USAGE_CAPTION, caption.text, static_cast<int>(caption.kCapacity));
    LoadStringA(instance, IDS_USAGE_TEXT, text.text, static_cast<int>(text.kCapacity));
    MessageBoxA(nullptr, text.text, caption.text, MB_OK | MB_ICONINFORMATION);
}

// The removal phase, for a run that checks. Nothing is removed that the
// run cannot put back: the choices are recorded first and, for a full run,
// the setup's exact command line is checked before the removal begins.
static StepResult RemovalPhase(HINSTANCE instance, const Phases& phases, bool* removed) {
    // Not even a snapshot while another installation changes the machine.
    if (!phases.InstallerIdle()) return {StepEnd::Busy, static_cast<DWORD>(ERROR_INSTALL_ALREADY_RUNNING)};
    RegisteredPackage found = {};
    if (!phases.CheckDriverVersion(&found)) {
        phases.DeleteLeftovers(found);
        return {StepEnd::Done, ERROR_SUCCESS};
    }
    if (!phases.GetCurrentConfig(found)) {
        WriteLog(LOG_ESSENTIAL, "ERROR: the choices cannot be recorded, nothing removed\r\n");
        return {StepEnd::Failed, static_cast<DWORD>(ERROR_REGISTRY_IO_FAILED)};
    }
    if (!g_runFlags.UninstallOnly) {
        StepResult setup = phases.PrepareSetup(instance);
        if (setup.end != StepEnd::Done) return setup;
    }
    *removed = true;
    return phases.RemoveOldPackage();
}

// An installation-only run starts the setup only where no old package is
// left: the removal run before it may have failed, been ended or found
// Windows Installer busy, with or without a journal to say so. An
// InstallShield entry that removal could not delete is no package.
static StepResult OldPackageCheck(const Phases& phases) {
    if (!phases.InstallerIdle()) return {StepEnd::Busy, static_cast<DWORD>(ERROR_INSTALL_ALREADY_RUNNING)};
    RegisteredPackage found = {};
    DWORD step;  // set by the read
    if (!phases.CheckDriverVersion(&found)) return {StepEnd::Done, ERROR_SUCCESS};
    if (RemovedPastInstaller(found, &step)) {
        WriteLog(LOG_ESSENTIAL, "An earlier run removed the old package; its uninstall entry is left\r\n");
        return {StepEnd::Done, ERROR_SUCCESS};
    }
    WriteLog(LOG_ESSENTIAL, "ERROR: the old package is still installed, its removal must run first, nothing installed\r\n");
    return {StepEnd::OldPackage, static_cast<DWORD>(ERROR_PRODUCT_VERSION)};
}

static const char* Mode() {
    if (g_runFlags.InstallOnly && g_runFlags.UninstallOnly) return "none";
    if (g_runFlags.InstallOnly) return "install_only";
    if (g_runFlags.UninstallOnly) return "uninstall_only";
    return "full";
}

// The word for how the run ended: the first step that did not go through
// names it; otherwise what was done.
static Outcome OutcomeOf(const StepResult& removal, bool removed, const StepResult* install) {
    const StepResult& last = install != nullptr ? *install : removal;
    switch (last.end) {
        case StepEnd::Busy:
            return {OutcomeKind::Busy, last.status};
        case StepEnd::NoSetup:
            return {OutcomeKind::NoSetup, last.status};
        case StepEnd::OldPackage:
            return {OutcomeKind::OldPackageInstalled, last.status};
        case StepEnd::Failed:
            return {install != nullptr ? OutcomeKind::SetupFailed : OutcomeKind::RemovalFailed, last.status};
        case StepEnd::RestartNeeded:
            return {OutcomeKind::RestartNeeded, last.status};
        case StepEnd::Done:
            break;
    }
    if (removal.end == StepEnd::RestartNeeded) return {OutcomeKind::RestartNeeded, removal.status};
    if (install != nullptr) return {removed ? OutcomeKind::Repaired : OutcomeKind::Installed, ERROR_SUCCESS};
    return {removed ? OutcomeKind::Removed : OutcomeKind::NothingToDo, ERROR_SUCCESS};
}

static Outcome RunPhases(HINSTANCE instance, const Phases& phases) {
    StepResult removal = {StepEnd::Done, ERROR_SUCCESS};
    bool removed = false;
    if (!g_runFlags.InstallOnly) {
        removal = RemovalPhase(instance, phases, &removed);
    } else if (!g_runFlags.UninstallOnly) {
        removal = OldPackageCheck(phases);
    }
    // The new setup only where no old package is left: none was found, or
    // its removal went through and left nothing for a restart to delete.
    StepResult install = {StepEnd::Done, ERROR_SUCCESS};
    bool installing = !g_runFlags.UninstallOnly && removal.end == StepEnd::Done;
    if (installing) install = phases.InstallNewDriver(instance);
    ReleaseSetup();
    return OutcomeOf(removal, removed, installing ? &install : nullptr);
}

int RunSequence(HINSTANCE instance, char* tail, const Phases& phases) {
    DWORD exitCode = ERROR_SUCCESS;
    ParseCommandLine(tail);
    if (g_runFlags.ShowUsage) {
        ShowUsageBox(instance);
        exitCode = ERROR_INVALID_COMMAND_LINE;
    } else if (g_runFlags.DetectOnly) {
        // Reads only, so no run lock and no record: its code is the answer.
        return DetectRepair(phases);
    } else if (!phases.AcquireRunLock()) {
        exitCode = ERROR_INSTALL_ALREADY_RUNNING;
    } else {
        if (g_runFlags.LoggingRequested) phases.EnableLogging();
        RecordStart(Mode());
        Outcome outcome = RunPhases(instance, phases);
        phases.RecordOutcome(Mode(), outcome);
        exitCode = InstallerExitCode(outcome);
        phases.CloseLogFile();
        phases.ReleaseRunLock();
    }
    // Without the option the exit code says nothing: a detection rule judges.
    return g_runFlags.InstallerExitCode ? static_cast<int>(exitCode) : 0;
}
