// The store's rule: a value of another type or size than the one written
// is not there. The snapshot alone keeps the installation's old reading.
#include "store/program_key.h"

#include <string>

#include "fixture.h"

namespace {

class ProgramKeyTest : public MachineTest {};

const std::string kDword7("\x07\0\0\0", 4);

struct Stored {
    const char* what;
    bool present;
    DWORD type;
    std::string data;
};

TEST_F(ProgramKeyTest, TheWaitSettingIsADwordOrTheDefault) {
    const Stored cases[] = {
        {"absent", false, REG_NONE, ""},
        {"a DWORD", true, REG_DWORD, kDword7},
        {"a text of four bytes", true, REG_SZ, std::string("7\0\0\0", 4)},
        {"four bytes of binary", true, REG_BINARY, kDword7},
        {"a QWORD", true, REG_QWORD, std::string("\x07\0\0\0\0\0\0\0", 8)},
        {"a DWORD of two bytes", true, REG_DWORD, std::string("\x07\0", 2)},
    };
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        host::CreateKey(kProgramKey);
        if (c.present) host::SetValue(kProgramKey, kInstallerWaitValue, c.type, c.data);
        bool dword = c.type == REG_DWORD && c.data.size() == 4;
        EXPECT_EQ(dword ? 7u : kInstallerWaitDefault, StoredInstallerWait());
    }
}

TEST_F(ProgramKeyTest, TheLogsIdentityIsSixteenBytesOfBinary) {
    const std::string id("\x01\0\0\0\x02\0\0\0\x03\0\0\0\x04\0\0\0", 16);
    const Stored cases[] = {
        {"absent", false, REG_NONE, ""},
        {"sixteen bytes of binary", true, REG_BINARY, id},
        {"twelve bytes of binary", true, REG_BINARY, id.substr(0, 12)},
        {"sixteen bytes of text", true, REG_SZ, id},
    };
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        host::CreateKey(kProgramKey);
        if (c.present) host::SetValue(kProgramKey, kLogFileIdValue, c.type, c.data);
        LogFileId read = {};
        bool found = ReadLogFileId(&read);
        EXPECT_EQ(c.type == REG_BINARY && c.data.size() == 16, found);
        if (found) EXPECT_EQ(4u, read.size);
    }
}

// As the installation has always read it: the type is not examined.
TEST_F(ProgramKeyTest, TheSnapshotIsReadAsItsBytesAndAFailureNamesTheKeyOrTheValue) {
    struct Case {
        const char* what;
        bool key;
        DWORD type;
        std::string data;
        KeyResult result;
        DWORD mask;
    };
    const Case cases[] = {
        {"no key", false, REG_NONE, "", {ERROR_FILE_NOT_FOUND, false}, 0},
        {"no value", true, REG_NONE, "", {ERROR_FILE_NOT_FOUND, true}, 0},
        {"a DWORD", true, REG_DWORD, std::string("\x1E\0\0\0", 4), {ERROR_SUCCESS, true}, 0x1E},
        {"four bytes of text", true, REG_SZ, std::string("\x1E\0\0\0", 4), {ERROR_SUCCESS, true}, 0x1E},
        {"two bytes", true, REG_BINARY, std::string("\x1E\x01", 2), {ERROR_SUCCESS, true}, 0x11E},
        {"eight bytes", true, REG_QWORD, std::string("\x1F\0\0\0\0\0\0\0", 8), {ERROR_MORE_DATA, true}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        if (c.key) host::CreateKey(kProgramKey);
        if (c.type != REG_NONE) host::SetValue(kProgramKey, kCurrentConfigValue, c.type, c.data);
        DWORD mask = 0xFFFFFFFFu;
        KeyResult result = ReadSnapshot(&mask);
        EXPECT_EQ(c.result.status, result.status);
        EXPECT_EQ(c.result.keyOpened, result.keyOpened);
        EXPECT_EQ(c.mask, mask);
    }
}

}  // namespace
