// The simulated machine's answers, frozen from what a 32-bit process sees
// under Wine (e2e/README.md, "Measured Wine behaviour") and on Windows.
#include <gtest/gtest.h>
#include <string.h>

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
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA("C:\\dir\\*", &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    do {
        names.push_back(entry.cFileName);
    } while (FindNextFileA(find, &entry));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
    FindClose(find);
    // "." and ".." first, then by name without regard to case.
    const std::vector<std::string> expected = {".", "..", "a", "b", "C", "sub", "talvery-usb3-host-driver-20x-setup.exe",
                                               "TALVERY-USB3-Host-Driver-21x-setup.exe"};
    EXPECT_EQ(expected, names);

    find = FindFirstFileA("C:\\DIR\\talvery-usb3-host-driver-21*-SETUP.EXE", &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_STREQ("TALVERY-USB3-Host-Driver-21x-setup.exe", entry.cFileName);
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), entry.dwFileAttributes);
    FindClose(find);

    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA("C:\\nope\\*", &entry));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA("C:\\dir\\*.msi", &entry));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(0, host::OpenHandles());
}

TEST_F(SimulatedMachineTest, FileStatusCodes) {
    host::AddFile("C:\\dir\\plain");
    host::AddFile("C:\\dir\\locked");
    host::AddFile("C:\\dir\\readonly", "", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    host::AddDir("C:\\dir\\full\\inner");
    host::HoldOpen("C:\\dir\\locked", GENERIC_READ, 0);

    auto opens = [](const char* path, DWORD access, DWORD disposition) -> BOOL {
        HANDLE file = CreateFileA(path, access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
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
        {"open a file held without sharing", [&] { return opens("C:\\dir\\locked", GENERIC_READ, OPEN_EXISTING); },
         ERROR_SHARING_VIOLATION},
        {"open a missing file", [&] { return opens("C:\\dir\\none", GENERIC_READ, OPEN_EXISTING); },
         ERROR_FILE_NOT_FOUND},
        {"open in a missing folder", [&] { return opens("C:\\nope\\none", GENERIC_READ, OPEN_EXISTING); },
         ERROR_PATH_NOT_FOUND},
        {"create in a missing folder", [&] { return opens("C:\\nope\\log", GENERIC_WRITE, CREATE_ALWAYS); },
         ERROR_PATH_NOT_FOUND},
        {"delete a missing file", [] { return DeleteFileA("C:\\dir\\none"); }, ERROR_FILE_NOT_FOUND},
        {"delete in a missing folder", [] { return DeleteFileA("C:\\nope\\none"); }, ERROR_PATH_NOT_FOUND},
        {"delete a read-only file", [] { return DeleteFileA("C:\\dir\\readonly"); }, ERROR_ACCESS_DENIED},
        {"delete a folder as a file", [] { return DeleteFileA("C:\\dir\\full"); }, ERROR_ACCESS_DENIED},
        {"delete a held file", [] { return DeleteFileA("C:\\dir\\locked"); }, ERROR_SHARING_VIOLATION},
        {"remove a full folder", [] { return RemoveDirectoryA("C:\\dir\\full"); }, ERROR_DIR_NOT_EMPTY},
        {"remove a missing folder", [] { return RemoveDirectoryA("C:\\dir\\none"); }, ERROR_FILE_NOT_FOUND},
        {"remove a file as a folder", [] { return RemoveDirectoryA("C:\\dir\\plain"); }, 267},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(c.status, GetLastError());
    }
    EXPECT_TRUE(DeleteFileA("C:\\dir\\plain."));  // trailing dots of the last component are dropped
    EXPECT_FALSE(host::Exists("C:\\dir\\plain"));
    EXPECT_EQ(0, host::OpenHandles());
}

TEST_F(SimulatedMachineTest, EnvironmentAndProcesses) {
    char buffer[260];
    host::SetEnv("Ten", "0123456789");
    EXPECT_EQ(11u, GetEnvironmentVariableA("TEN", buffer, 10)) << "too small: the size it needs";
    EXPECT_EQ(10u, GetEnvironmentVariableA("ten", buffer, 11));
    EXPECT_EQ(0u, GetEnvironmentVariableA("missing", buffer, sizeof buffer));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), GetLastError());

    host::AddProgram("C:\\windows\\system32\\msiexec.exe", [](const std::string&) { return 1605u; });
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    char line[] = "C:\\windows\\system32\\msiexec /x {x} /qn";  // ".exe" is added
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                               &info));
    DWORD code = 0;
    EXPECT_EQ(0u, WaitForSingleObject(info.hProcess, INFINITE));
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(1605u, code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    char missing[] = "C:\\nope\\setup.exe";
    EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(0, host::OpenHandles());
}

}  // namespace
