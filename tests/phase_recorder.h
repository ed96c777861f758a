// Doubles of the run's phases that record the order they are called in.
#pragma once

#include <string>
#include <vector>

#include "app/run.h"

// What the doubles answer.
struct PhaseAnswers {
    bool versionFound = false;
    DWORD setupStatus = ERROR_SUCCESS;  // PrepareSetup
    StepEnd setupEnd = StepEnd::NoSetup;  // with a setupStatus other than 0
    bool lockFree = true;
    bool installerIdle = true;
    bool snapshotStored = true;
    StepResult removal = {StepEnd::Done, ERROR_SUCCESS};
    StepResult install = {StepEnd::Done, ERROR_SUCCESS};
};

struct PhaseRecorder {
    using Answers = PhaseAnswers;
    static inline Answers answers;
    // What they saw.
    static inline std::vector<std::string> calls;
    static inline HINSTANCE installInstance = nullptr;
    static inline std::string recorded;  // "mode word status" of the outcome

    static void Reset(const Answers& given) {
        answers = given;
        calls.clear();
        installInstance = nullptr;
        recorded.clear();
    }

    static const Phases kPhases;
};

inline const Phases PhaseRecorder::kPhases = {
    .AcquireRunLock =
        [] {
            calls.push_back("AcquireRunLock");
            return answers.lockFree;
        },
    .EnableLogging = [] { calls.push_back("EnableLogging"); },
    .InstallerIdle =
        [] {
            calls.push_back("InstallerIdle");
            return answers.installerIdle;
        },
    .CheckDriverVersion =
        [](RegisteredPackage* found) {
            calls.push_back("CheckDriverVersion");
            found->anyEntry = answers.versionFound;
            return answers.versionFound;
        },
    .GetCurrentConfig =
        [](const RegisteredPackage&) {
            calls.push_back("GetCurrentConfig");
            return answers.snapshotStored;
        },
    .PrepareSetup =
        [](HINSTANCE) {
            calls.push_back("PrepareSetup");
            return StepResult{answers.setupStatus == ERROR_SUCCESS ? StepEnd::Done : answers.setupEnd,
                              answers.setupStatus};
        },
    .RemoveOldPackage =
        [] {
            calls.push_back("RemoveOldPackage");
            return answers.removal;
        },
    .DeleteLeftovers = [](const RegisteredPackage&) { calls.push_back("DeleteLeftovers"); },
    .InstallNewDriver =
        [](HINSTANCE instance) {
            calls.push_back("InstallNewDriver");
            installInstance = instance;
            return answers.install;
        },
    .RecordOutcome =
        [](const char* mode, const Outcome& outcome) {
            calls.push_back("RecordOutcome");
            recorded = std::string(mode) + " " + outcome.word() + " " + std::to_string(outcome.status);
        },
    .CloseLogFile = [] { calls.push_back("CloseLogFile"); },
    .ReleaseRunLock = [] { calls.push_back("ReleaseRunLock"); },
};
