/*
 * Checks how ExecCmd starts a program, waits for it and turns its ending into a status and a log
 * line, and how InstallerIdle decides whether another installation is under way. Programs, mutexes
 * and failing calls are planted on the simulated host inside Run, and the assertions read back
 * what the host recorded. A planted program is a callback that receives the command line and
 * returns the exit code.
 */
#include "actions/exec.h"
#include "actions/installer_wait.h"

#include "action_test.h"
#include "package/package.h"

namespace {


class ExecCmdTest : public ActionTest {};

struct Outcome {
    const char* what;
    bool installed;
    DWORD exitCode;
    DWORD exitCodeFault;  // status of a failing GetExitCodeProcess, 0 for none
    DWORD result;
    // The one log line that differs between cases; the traces and the command line around it are
    // the same.
    const char* outcomeLine;
};

TEST_F(ExecCmdTest, ReportsHowTheProgramEnded) {
    // 0xC0000005 shows that the status keeps all 32 bits while the log prints them signed:
    // 3221225477 - 4294967296 = -1073741819.
    const Outcome outcomes[] = {
        {"program missing", false, 0, 0, ERROR_FILE_NOT_FOUND, "E ERROR: CreateProcess failed (err=2)"},
        {"exit 0", true, 0, 0, 0, "I Command completed successfully"},
        {"exit 1603", true, 1603, 0, 1603, "E ERROR: command failed (err=1603)"},
        {"negative exit code", true, 0xC0000005u, 0, 0xC0000005u, "E ERROR: command failed (err=-1073741819)"},
        {"exit code unreadable", true, 0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
         "E ERROR: GetExitCodeProcess failed (err=5)"},
    };
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.what);
        DWORD result = 0xdeadbeef;
        std::string seen;
        Lines lines = Run([&] {
            if (o.installed) {
                host::AddProgram("C:\\Tools\\tool.exe", [&](const std::string& line) {
                    seen = line;
                    return o.exitCode;
                });
            }
            if (o.exitCodeFault != 0) host::FailCall(host::Api::GetExitCodeProcess, o.exitCodeFault);
            // Percent signs are data in the log line, never a format.
            WidePath commandLine;
            // ASSERT_TRUE leaves just the lambda. If the copy failed, result would still be
            // 0xdeadbeef and the comparison after Run would fail the case.
            ASSERT_TRUE(commandLine.Copy(W("C:\\Tools\\tool.exe /p 100%s%d").c_str()));
            result = ExecCmd(&commandLine);
        });
        EXPECT_EQ(o.result, result);
        EXPECT_EQ((Lines{"T -->{ExecCmd}", "E Execute command - [C:\\Tools\\tool.exe /p 100%s%d]", o.outcomeLine,
                         "T <--{ExecCmd}"}),
                  lines);
        EXPECT_EQ(o.installed ? "C:\\Tools\\tool.exe /p 100%s%d" : "", seen);
        // A program that started is waited for once, also when its exit code cannot be read
        // afterwards.
        EXPECT_EQ(o.installed ? 1 : 0, host::CallCount(host::Api::WaitForSingleObject));
        EXPECT_EQ(0, host::OpenHandles()) << "process or thread handle left open";
    }
}

TEST_F(ExecCmdTest, StartsWithoutWindowOrInheritedHandlesAndWaitsWithoutLimit) {
    Run([] {
        host::AddProgram("C:\\Tools\\tool.exe", [](const std::string&) { return 0u; });
        WidePath commandLine;
        ASSERT_TRUE(commandLine.Copy(W("\"C:\\Tools\\tool.exe\" /x").c_str()));
        ExecCmd(&commandLine);
    });
    ASSERT_EQ(1u, host::StartedPrograms().size());
    const host::Started& started = host::StartedPrograms()[0];
    EXPECT_EQ("\"C:\\Tools\\tool.exe\" /x", started.commandLine);
    EXPECT_FALSE(started.applicationName) << "the command line's first token names the program";
    EXPECT_EQ(static_cast<DWORD>(CREATE_NO_WINDOW | CREATE_SUSPENDED), started.flags);
    EXPECT_TRUE(started.inJob) << "in the job before its first instruction";
    // Closing the job ends the program with it, while the breakaway limit leaves processes that
    // the program starts itself outside the job.
    EXPECT_EQ(static_cast<DWORD>(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK),
              started.jobLimits);
    EXPECT_FALSE(started.inheritHandles);
    EXPECT_FALSE(started.environment) << "the caller's environment";
    EXPECT_FALSE(started.currentDirectory) << "the caller's current folder";
    EXPECT_TRUE(started.startupZeroed) << "start-up information all zero apart from its size";
    EXPECT_TRUE(started.waited);
    EXPECT_EQ(INFINITE, started.waitedMilliseconds);
    EXPECT_EQ(1, host::CallCount(host::Api::WaitForSingleObject)) << "one wait, no polling";
}

// Windows Installer's mutex is read, never taken: an installation starting
// beside the test must find it free. Without the query the run falls back
// to a wait that takes it for as long as the test lasts.
TEST_F(ExecCmdTest, InstallerIdleReadsTheMutexWithoutTakingIt) {
    const char* const kMutex = "Global\\_MSIExecute";
    struct Case {
        const char* what;
        bool held;
        DWORD releasedAfter;  // ms of this run's sleeping; INFINITE: never
        host::Api fault;      // Count: none
        bool idle;
        DWORD slept;          // the polling's sleeps
        int taken;            // waits of ours that took the mutex
    };
    // The wait is limited to 7 seconds in each case. Released at 1000 ms, the mutex is seen free
    // by the read at 1000; released at 1100, it is noticed at 1250, as with reads 250 ms apart.
    // Without the query, a wait on the mutex replaces the polling, so nothing is slept, and a free
    // mutex counts as taken once.
    const Case cases[] = {
        {"free", false, INFINITE, host::Api::Count, true, 0, 0},
        {"held, let go while the run waits", true, 1000, host::Api::Count, true, 1000, 0},
        {"held, let go between two reads", true, 1100, host::Api::Count, true, 1250, 0},
        {"held throughout", true, INFINITE, host::Api::Count, false, 7000, 0},
        {"no query in ntdll: free, taken and given back", false, INFINITE, host::Api::GetProcAddress, true, 0, 1},
        {"no query in ntdll: held", true, INFINITE, host::Api::GetProcAddress, false, 0, 0},
        {"query refused: free", false, INFINITE, host::Api::NtQueryMutant, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of the expected answer, so a call that does not assign it fails.
        bool idle = !c.idle;
        Lines lines = Run([&] {
            host::SetDword(kProgramKey, kInstallerWaitValue, 7);
            host::AddMutex(kMutex, host::Maker::System, c.held);
            host::ReleaseMutexAfter(kMutex, c.releasedAfter);
            if (c.fault != host::Api::Count) host::FailCall(c.fault, ERROR_ACCESS_DENIED);
            idle = InstallerIdle();
        });
        EXPECT_EQ(c.idle, idle);
        EXPECT_EQ(c.slept, host::Slept());
        EXPECT_EQ(c.taken, host::TimesTaken(kMutex));
        EXPECT_FALSE(host::MutexHeld(kMutex)) << "given back";
        // The busy line is written once however often the mutex is read, and also when the query
        // is missing.
        EXPECT_EQ(c.held ? 1 : 0, std::count(lines.begin(), lines.end(),
                                             "E Windows Installer is busy with another installation, waiting up to 7 s"));
        EXPECT_EQ(0, host::OpenHandles());
    }
}

}  // namespace
