// Doubles of the run's phases that record the order they are called in.
#pragma once

#include <string>
#include <vector>

#include "app/run.h"

struct PhaseRecorder {
    // What the doubles answer.
    static inline bool versionFound = false;
    static inline bool setupAvailable = true;
    static inline bool lockFree = true;
    // What they saw.
    static inline std::vector<std::string> calls;
    static inline HINSTANCE installInstance = nullptr;

    static void Reset(bool version, bool setup = true, bool lock = true) {
        versionFound = version;
        setupAvailable = setup;
        lockFree = lock;
        calls.clear();
        installInstance = nullptr;
    }

    static const Phases kPhases;
};

inline const Phases PhaseRecorder::kPhases = {
    [] {
        calls.push_back("AcquireRunLock");
        return lockFree;
    },
    [] { calls.push_back("EnableLogging"); },
    [] {
        calls.push_back("CheckDriverVersion");
        return versionFound;
    },
    [](HINSTANCE) {
        calls.push_back("SetupAvailable");
        return setupAvailable;
    },
    [] { calls.push_back("GetCurrentConfig"); },
    [] { calls.push_back("UninstallOldDriver"); },
    [] { calls.push_back("DeleteOldRegistryKey"); },
    [] { calls.push_back("DeleteOldDirectory"); },
    [] { calls.push_back("DeleteLeftovers"); },
    [](HINSTANCE instance) -> DWORD {
        calls.push_back("InstallNewDriver");
        installInstance = instance;
        return 1603;  // ignored by the sequence
    },
    [] { calls.push_back("CloseLogFile"); },
    [] { calls.push_back("ReleaseRunLock"); },
};
