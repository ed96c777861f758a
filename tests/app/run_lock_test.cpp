// One run at a time: a run that finds another one at work changes nothing
// and says why; a lock nobody of ours made never keeps the repair away.
#include "app/run_lock.h"

#include "app/run.h"
#include "fixture.h"
#include "old_package.h"

namespace {

const char kLock[] = "Global\\pkgmend-run";
const char kBusy[] = "pkgmend: another run is in progress; this run changes nothing\r\n";
const char kNotOurs[] = "pkgmend: the run lock was made by another program; going on without it\r\n";

class RunLockTest : public MachineTest {
protected:
    static int RunWinMain(const std::string& options) {
        // The options reach the run only through the full command line; the tail argument of
        // WinMain stays empty.
        host::SetCommandLine("\"C:\\Tools\\pkgmend.exe\" " + options);
        return WinMain(reinterpret_cast<HINSTANCE>(0x400000), nullptr, const_cast<LPSTR>(""), 1);
    }
};

TEST_F(RunLockTest, ASecondRunChangesNothingAndSaysWhy) {
    struct Case {
        const char* what;
        // Who made the mutex decides: a held lock of these three makers stops the run, while one
        // made by Maker::User does not, as the last test shows.
        host::Maker maker;
    };
    const Case cases[] = {
        {"the other run is an administrator's", host::Maker::Administrators},
        {"the other run is the system's", host::Maker::System},
        {"its maker cannot be read", host::Maker::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        old_package::Machine();
        host::AddFile(kLogFile, "the first run's log\r\n");
        host::AddMutex(kLock, c.maker, true);
        // Taken after the log and the mutex are in place, so that only the run itself can make a
        // difference.
        const std::string before = old_package::MachinePicture();

        // Logging is asked for on purpose: a run that touched the log before it had the lock would
        // spoil the first run's text. The exit code is 0 because -msi_exit_code is absent.
        EXPECT_EQ(0, RunWinMain("-enable_logging"));

        EXPECT_EQ(before, old_package::MachinePicture()) << "the registry or the drive changed";
        EXPECT_EQ("the first run's log\r\n", LogText());
        EXPECT_EQ(kBusy, host::Stdout());
        EXPECT_TRUE(host::StartedPrograms().empty());
        // The lock comes before any look at the registry, even for reading.
        EXPECT_EQ(0, host::CallCount(host::Api::RegOpenKeyExA));
        EXPECT_EQ(0, host::OpenHandles());
    }
}

TEST_F(RunLockTest, TheRunHoldsTheLockUntilItEndsAndThenLetsGo) {
    old_package::Install();
    old_package::AddMsiexec();
    bool heldWhileRemoving = false;
    // The lock is sampled from inside the msiexec double, a moment when the removal is certainly
    // under way.
    host::AddProgram(old_package::kMsiexec, [&](const std::string&) -> DWORD {
        heldWhileRemoving = host::MutexHeld(kLock);
        return 0;
    });
    old_package::AddSetup();
    EXPECT_EQ(0, RunWinMain("-uninstall_only"));
    EXPECT_TRUE(heldWhileRemoving);
    EXPECT_FALSE(host::MutexExists(kLock)) << "released and closed at the end";
    // The string reads as O:BA followed by D: and two entries that grant full access.
    EXPECT_EQ("O:BAD:(A;;GA;;;SY)(A;;GA;;;BA)", host::LastMutexAccess())
        << "owned by the administrators, open to SYSTEM and them only";
    EXPECT_EQ("", host::Stdout());
    EXPECT_EQ(0, host::OpenHandles());
}

TEST_F(RunLockTest, ALockThatIsNoRunsDoesNotStopTheRepair) {
    struct Case {
        const char* what;
        // Called after the machine is prepared, so that the lock is added to the finished machine.
        std::function<void()> lock;
        // An abandoned lock is taken over without a word; one made by another program is reported
        // on standard output.
        const char* said;
    };
    const Case cases[] = {
        {"left abandoned by a run that was ended", [] {
             host::AddMutex(kLock, host::Maker::Administrators, true);
             host::AbandonMutex(kLock);
         }, ""},
        {"made and held by a program without administrator rights",
         [] { host::AddMutex(kLock, host::Maker::User, true); }, kNotOurs},
        {"made with an access list that refuses administrators",
         [] { host::AddMutex(kLock, host::Maker::User, true, false); }, kNotOurs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        old_package::Machine();
        c.lock();

        EXPECT_EQ(0, RunWinMain(""));

        EXPECT_EQ(c.said, host::Stdout());
        // The old entry gone and the new package present show that both the removal and the setup
        // ran.
        EXPECT_FALSE(host::KeyExists(kInstallShieldEntry)) << "the repair ran";
        EXPECT_TRUE(host::KeyExists(old_package::kNewPackage));
        EXPECT_FALSE(host::MutexHeld(kLock));
        EXPECT_EQ(0, host::OpenHandles());
    }
}

}  // namespace
