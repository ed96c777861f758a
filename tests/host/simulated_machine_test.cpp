// The simulated machine's answers, frozen from what a 32-bit process sees
// under Wine (e2e/README.md, "Measured Wine behaviour") and on Windows.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/win32.h"

namespace {

class SimulatedMachineTest : public MachineTest {};

TEST_F(SimulatedMachineTest, RegistryStatusCodes) {
    host::SetString("SOFTWARE\\Vendor\\App", "Text", std::string(127, 'v'));
    host::SetString("SOFTWARE\\Vendor\\App", "Long", std::string(128, 'v'));
    host::SetValue("SOFTWARE\\Vendor\\App", "Quad", REG_QWORD, std::string(8, '\1'));
    host::SetValue("SOFTWARE\\Vendor\\App", "Short", REG_BINARY, std::string(2, '\7'));
    host::CreateKey("SOFTWARE\\Vendor\\App\\Child");

    HKEY key = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope", 0, KEY_READ, &key));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\VENDOR\\app", 0, KEY_READ, &key));

    char text[128];
    DWORD size = sizeof text;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "text", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size));
    EXPECT_EQ(128u, size);
    memset(text, 0xbd, sizeof text);
    size = sizeof text;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "Long", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size));
    EXPECT_EQ(129u, size);
    EXPECT_EQ(static_cast<char>(0xbd), text[0]) << "a value that does not fit leaves the buffer untouched";

    DWORD number = 0xdeadbeef;
    size = sizeof number;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "Quad", nullptr, nullptr, reinterpret_cast<LPBYTE>(&number), &size));
    EXPECT_EQ(8u, size);
    size = sizeof number;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Short", nullptr, nullptr, reinterpret_cast<LPBYTE>(&number), &size));
    EXPECT_EQ(2u, size);
    EXPECT_EQ(0xdead0707u, number) << "the bytes past a short value are untouched";
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(key, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4))
        << "a key opened for reading cannot be written";
    RegCloseKey(key);

    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App")) << "it has a subkey";
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Nope"));
    EXPECT_EQ(0, host::OpenHandles());
}

TEST_F(SimulatedMachineTest, ListingOrderAndStatusCodes) {
    for (const char* name : {"b", "a", "C", "TALVERY-USB3-Host-Driver-21x-setup.exe", "talvery-usb3-host-driver-20x-setup.exe"})
        host::AddFile(std::string("C:\\dir\\") + name);
    host::AddDir("C:\\dir\\sub");

    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(u"C:\\dir\\*", &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    do {
        names.push_back(host::Utf8(entry.cFileName));
    } while (FindNextFileW(find, &entry));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
    FindClose(find);
    // "." and ".." first, then by name without regard to case.
    const std::vector<std::string> expected = {".", "..", "a", "b", "C", "sub", "talvery-usb3-host-driver-20x-setup.exe",
                                               "TALVERY-USB3-Host-Driver-21x-setup.exe"};
    EXPECT_EQ(expected, names);

    find = FindFirstFileW(u"C:\\DIR\\talvery-usb3-host-driver-21*-SETUP.EXE", &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_EQ("TALVERY-USB3-Host-Driver-21x-setup.exe", host::Utf8(entry.cFileName));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), entry.dwFileAttributes);
    FindClose(find);

    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(u"C:\\nope\\*", &entry));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(u"C:\\dir\\*.msi", &entry));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(0, host::OpenHandles());
}

TEST_F(SimulatedMachineTest, FileStatusCodes) {
    host::AddFile("C:\\dir\\plain");
    host::AddFile("C:\\dir\\locked");
    host::AddFile("C:\\dir\\readonly", "", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    host::AddDir("C:\\dir\\full\\inner");
    host::HoldOpen("C:\\dir\\locked", GENERIC_READ, 0);

    auto opens = [](const char16_t* path, DWORD access, DWORD disposition) -> BOOL {
        HANDLE file = CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return FALSE;
        CloseHandle(file);
        return TRUE;
    };
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD status;
    };
    const Case cases[] = {
        {"open a file held without sharing", [&] { return opens(u"C:\\dir\\locked", GENERIC_READ, OPEN_EXISTING); },
         ERROR_SHARING_VIOLATION},
        {"open a missing file", [&] { return opens(u"C:\\dir\\none", GENERIC_READ, OPEN_EXISTING); },
         ERROR_FILE_NOT_FOUND},
        {"open in a missing folder", [&] { return opens(u"C:\\nope\\none", GENERIC_READ, OPEN_EXISTING); },
         ERROR_PATH_NOT_FOUND},
        {"create in a missing folder", [&] { return opens(u"C:\\nope\\log", GENERIC_WRITE, CREATE_ALWAYS); },
         ERROR_PATH_NOT_FOUND},
        {"delete a missing file", [] { return DeleteFileW(u"C:\\dir\\none"); }, ERROR_FILE_NOT_FOUND},
        {"delete in a missing folder", [] { return DeleteFileW(u"C:\\nope\\none"); }, ERROR_PATH_NOT_FOUND},
        {"delete a read-only file", [] { return DeleteFileW(u"C:\\dir\\readonly"); }, ERROR_ACCESS_DENIED},
        {"delete a folder as a file", [] { return DeleteFileW(u"C:\\dir\\full"); }, ERROR_ACCESS_DENIED},
        {"delete a held file", [] { return DeleteFileW(u"C:\\dir\\locked"); }, ERROR_SHARING_VIOLATION},
        {"remove a full folder", [] { return RemoveDirectoryW(u"C:\\dir\\full"); }, ERROR_DIR_NOT_EMPTY},
        {"remove a missing folder", [] { return RemoveDirectoryW(u"C:\\dir\\none"); }, ERROR_FILE_NOT_FOUND},
        {"remove a file as a folder", [] { return RemoveDirectoryW(u"C:\\dir\\plain"); }, ERROR_DIRECTORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(c.status, GetLastError());
    }
    EXPECT_TRUE(DeleteFileW(u"C:\\dir\\plain."));  // trailing dots of the last component are dropped
    EXPECT_FALSE(host::Exists("C:\\dir\\plain"));
    EXPECT_EQ(0, host::OpenHandles());
}

TEST_F(SimulatedMachineTest, EnvironmentAndProcesses) {
    WCHAR buffer[260];
    host::SetEnv("Ten", "0123456789");
    host::SetEnv("Empty", "");
    EXPECT_EQ(11u, GetEnvironmentVariableW(u"TEN", buffer, 10)) << "too small: the size it needs";
    EXPECT_EQ(10u, GetEnvironmentVariableW(u"ten", buffer, 11));
    EXPECT_EQ(0u, GetEnvironmentVariableW(u"missing", buffer, 260));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), GetLastError());
    SetLastError(0xdeadbeef);
    EXPECT_EQ(0u, GetEnvironmentVariableW(u"Empty", buffer, 260));
    EXPECT_EQ(0xdeadbeefu, GetLastError()) << "an empty value leaves the status untouched";
    host::SetEnv("Wide", "C:\\tmp\xC5\x81");  // one UTF-16 unit for the letter
    EXPECT_EQ(7u, GetEnvironmentVariableW(u"Wide", buffer, 260));
    EXPECT_EQ(std::u16string(u"C:\\tmp\u0141"), std::u16string(buffer));

    host::AddProgram("C:\\windows\\system32\\msiexec.exe", [](const std::string&) { return 1605u; });
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    WCHAR line[] = u"C:\\windows\\system32\\msiexec /x {x} /qn";  // ".exe" is added
    ASSERT_TRUE(CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                               &info));
    DWORD code = 0;
    EXPECT_EQ(0u, WaitForSingleObject(info.hProcess, INFINITE));
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(1605u, code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    WCHAR missing[] = u"C:\\nope\\setup.exe";
    EXPECT_FALSE(CreateProcessW(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(0, host::OpenHandles());
}

// The renderings the code pages give UTF-16 names, row by row as Wine
// measured them (e2e/measured/wine.tsv).
TEST_F(SimulatedMachineTest, CodePageRenderingsAsMeasured) {
    std::ifstream rows(PKGMEND_SOURCE_DIR "/e2e/measured/wine.tsv");
    ASSERT_TRUE(rows.good());
    int checked = 0;
    std::string line;
    while (std::getline(rows, line)) {
        unsigned cp = 0, unit = 0, usedDefault = 0;
        char hex[16] = {};
        if (sscanf(line.c_str(), "WideCharToMultiByte\tcp=%u char=U+%x\tbytes=%15s default=%u", &cp, &unit, hex,
                   &usedDefault) != 4)
            continue;
        SCOPED_TRACE(line);
        std::string expected;
        for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
            unsigned byte = 0;
            sscanf(hex + i, "%2x", &byte);
            expected += static_cast<char>(byte);
        }
        host::SetCodePage(cp);
        const WCHAR text[] = {static_cast<WCHAR>(unit), 0};
        char bytes[8] = {};
        BOOL used = FALSE;
        int written = WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, sizeof bytes, nullptr, &used);
        EXPECT_EQ(static_cast<int>(expected.size()) + 1, written);
        EXPECT_EQ(expected, std::string(bytes));
        EXPECT_EQ(usedDefault != 0, used != FALSE);
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no rows read";
    // What the rows leave out: ASCII as itself, anything unknown as "?".
    host::SetCodePage(1252);
    char bytes[16] = {};
    EXPECT_EQ(5, WideCharToMultiByte(CP_ACP, 0, u"a\u4E00\u00E9z", -1, bytes, sizeof bytes, nullptr, nullptr));
    EXPECT_STREQ("a?\xE9z", bytes);
    // Too small a buffer: what fits, unterminated, and a failure (measured).
    char small[3] = {};
    EXPECT_EQ(0, WideCharToMultiByte(CP_ACP, 0, u"abcdef", -1, small, 3, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(std::string("abc"), std::string(small, 3));
}

// Names that a code page would render as separators or wildcards are
// ordinary letters to the "W" calls.
TEST_F(SimulatedMachineTest, WideNamesAreTakenAsTheyAre) {
    host::AddFile("C:\\dir\\a\xEF\xBC\xBC..\xEF\xBC\xBCx.txt", "inside");
    host::AddFile("C:\\x.txt", "outside");
    host::AddDir("C:\\dir\\\xEF\xBD\x93ub");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(u"C:\\dir\\a*", &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_EQ(std::u16string(u"a\uFF3C..\uFF3Cx.txt"), std::u16string(entry.cFileName));
    FindClose(find);
    EXPECT_TRUE(DeleteFileW(u"C:\\dir\\a\uFF3C..\uFF3Cx.txt"));
    EXPECT_TRUE(host::Exists("C:\\x.txt"));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), GetFileAttributesW(u"C:\\dir\\\uFF53ub"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(u"C:\\dir\\sub"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// A name is replaced by a move, never followed; a new file is never made
// through a link. As Windows does it (and as measured under Wine for the
// links Wine can show).
TEST_F(SimulatedMachineTest, MovesReplaceNamesAndNewFilesNeverFollowLinks) {
    host::AddFile("C:\\keep\\target.txt", "target");
    struct Case {
        const char* what;
        std::function<void()> plant;
        BOOL moved;
        DWORD status;
    };
    const Case cases[] = {
        {"nothing there", [] {}, TRUE, 0},
        {"a file", [] { host::AddFile("C:\\t\\name", "old"); }, TRUE, 0},
        {"a hard link", [] { host::AddHardLink("C:\\t\\name", "C:\\keep\\target.txt"); }, TRUE, 0},
        {"a link to a file", [] { host::AddLink("C:\\t\\name", "C:\\keep\\target.txt", false); }, TRUE, 0},
        {"a link to a folder", [] { host::AddLink("C:\\t\\name", "C:\\keep", true); }, FALSE, ERROR_ACCESS_DENIED},
        {"a folder", [] { host::AddDir("C:\\t\\name"); }, FALSE, ERROR_ACCESS_DENIED},
        {"a read-only file", [] { host::AddFile("C:\\t\\name", "", FILE_ATTRIBUTE_READONLY); }, FALSE,
         ERROR_ACCESS_DENIED},
        {"a file held open, even with all sharing",
         [] {
             host::AddFile("C:\\t\\name", "old");
             host::HoldOpen("C:\\t\\name", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
         },
         FALSE, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::Reset();
        host::AddFile("C:\\keep\\target.txt", "target");
        host::AddDir("C:\\t");
        c.plant();
        HANDLE file = CreateFileW(u"C:\\t\\new", GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        EXPECT_EQ(c.moved, MoveFileExW(u"C:\\t\\new", u"C:\\t\\name", MOVEFILE_REPLACE_EXISTING));
        if (!c.moved) EXPECT_EQ(c.status, GetLastError());
        DWORD written = 0;
        WriteFile(file, "fresh", 5, &written, nullptr);
        CloseHandle(file);
        std::string text;
        ASSERT_TRUE(host::ReadFile("C:\\keep\\target.txt", &text));
        EXPECT_EQ("target", text) << "what the name stood for is untouched";
        if (c.moved) {
            ASSERT_TRUE(host::ReadFile("C:\\t\\name", &text));
            EXPECT_EQ("fresh", text) << "the handle writes to the file under its new name";
        }
    }

    // CREATE_NEW: with FILE_FLAG_OPEN_REPARSE_POINT any name that exists, a
    // link to nothing included, fails; without it a link is followed.
    host::Reset();
    host::AddLink("C:\\t\\dangling", "C:\\made\\through.txt", false);
    host::AddDir("C:\\made");
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(u"C:\\t\\dangling", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
    HANDLE through = CreateFileW(u"C:\\t\\dangling", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, through);
    CloseHandle(through);
    EXPECT_TRUE(host::Exists("C:\\made\\through.txt")) << "without the flag the link is followed";

    EXPECT_EQ(0, host::OpenHandles());
}

// Named mutexes: made, found made (ERROR_ALREADY_EXISTS), held elsewhere
// (a wait of 0 times out), abandoned, refused by their access list.
TEST_F(SimulatedMachineTest, NamedMutexes) {
    HANDLE mine = CreateMutexW(nullptr, FALSE, u"Global\\m");
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mine, 0));
    EXPECT_TRUE(host::MutexHeld("Global\\m"));
    EXPECT_TRUE(ReleaseMutex(mine));
    EXPECT_FALSE(ReleaseMutex(mine)) << "not held any more";
    CloseHandle(mine);
    EXPECT_FALSE(host::MutexExists("Global\\m")) << "gone with its last handle";

    host::AddMutex("Global\\held", host::Maker::System, true);
    HANDLE held = CreateMutexW(nullptr, FALSE, u"Global\\held");
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(held, 0));
    host::AbandonMutex("Global\\held");
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(held, 0));
    EXPECT_TRUE(ReleaseMutex(held));
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetSecurityInfo(held, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                                                 &owner, nullptr, nullptr, nullptr, &descriptor));
    EXPECT_TRUE(IsWellKnownSid(owner, WinLocalSystemSid));
    EXPECT_FALSE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    LocalFree(descriptor);
    CloseHandle(held);

    host::AddMutex("Global\\closed", host::Maker::User, true, false);
    EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, u"Global\\closed"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ(0, host::OpenHandles());
}

}  // namespace
