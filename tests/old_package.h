// An old 2.1 package on the simulated machine, registered as the Wine
// suite's fixtures register it, with its InstallShield leftovers; an msiexec
// that removes it as Windows Installer does; a setup that records the
// properties it was given, as the new package would.
#pragma once

#include <stdio.h>

#include <string>

#include "fixture.h"
#include "package/package.h"

namespace old_package {

const std::string kProgramFiles = "C:\\Program Files (x86)";
const std::string kApplication = kProgramFiles + "\\Talvery Electronics\\Portavia\\Application\\";
const std::string kInformation = kProgramFiles + "\\InstallShield Installation Information\\" OLD_PRODUCT_CODE;
const std::string kMsiexec = "C:\\windows\\system32\\msiexec.exe";
const std::string kSetup = "C:\\Tools\\TALVERY-USB3-Host-Driver-2110-setup.exe";
const std::string kNewPackage = "SOFTWARE\\Talvery Electronics\\NewDriver";

// The installation's choices, as the package's own files and parameters.
struct Choices {
    bool utility = true;
    bool monitor = true;
    DWORD ssLinkTimeoutMode = 1;
    DWORD pmUtlEnable = 1;
    DWORD selectiveSuspendMode = 1;
    DWORD disableSSLinkPM = 0;
};

inline std::string Dword(DWORD value) {
    char text[32];
    snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(value));
    return text;
}

// What Windows Installer's installation of the old package puts on the
// machine: its product entry, the driver parameters and the programs.
inline void InstallPackage(const Choices& choices = {}, const std::string& version = "2.1.0.0") {
    ImportFixture("installed_state/uninstall_entry.reg", {{"ENTRY", OLD_PRODUCT_CODE}, {"VERSION", version}});
    ImportFixture("installed_state/driver_parameters.reg", {{"SSLINKTIMEOUTMODE", Dword(choices.ssLinkTimeoutMode)},
                                                            {"PMUTLENABLE", Dword(choices.pmUtlEnable)},
                                                            {"SELECTIVESUSPENDMODE", Dword(choices.selectiveSuspendMode)},
                                                            {"DISABLESSLINKPM", Dword(choices.disableSSLinkPM)}});
    if (choices.utility) host::AddFile(kApplication + "hcx3utl.exe", "MZ");
    if (choices.monitor) host::AddFile(kApplication + "hcx3mon.exe", "MZ");
}

inline void Install(const Choices& choices = {}) {
    InstallPackage(choices);
    ImportFixture("actions/installshield_entry.reg");
    host::AddFile(kInformation + "\\setup.ini", "[Startup]");
    host::AddFile(kInformation + "\\Disk1\\data1.cab", "MSCF");
}

// What Windows Installer's removal takes: its product entry, the programs
// and the driver parameters. The InstallShield entry and folder stay.
inline void RemoveAsWindowsInstallerDoes() {
    host::ImportReg("[-HKEY_LOCAL_MACHINE\\" UNINSTALL_ROOT OLD_PRODUCT_CODE "]\n"
                    "[-HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hcx3hub]\n"
                    "[-HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hcx3xhc]\n");
    for (const char* program : {"hcx3utl.exe", "hcx3mon.exe"}) DeleteFileW(W(kApplication + program).c_str());
}

inline void AddMsiexec() {
    host::AddProgram(kMsiexec, [](const std::string&) -> DWORD {
        if (!host::KeyExists(kInstallerEntry)) return 1605;  // not installed
        RemoveAsWindowsInstallerDoes();
        return 0;
    });
}

// Installs the new package with one property per /v"NAME=1".
inline void AddSetup() {
    host::AddProgram(kSetup, [](const std::string& commandLine) -> DWORD {
        host::CreateKey(kNewPackage);
        for (const Choice& choice : kChoices) {
            bool asked = commandLine.find(std::string("/v\"") + choice.property + "=1\"") != std::string::npos;
            host::SetString(kNewPackage, choice.property, asked ? "1" : "");
        }
        return 0;
    });
}

// A setup at `path` that installs the new package as e2e/packages/new_driver.wxs
// does: its product entry, every property it can be given ("1" or empty) and
// its files, the companion programs unless switched off.
inline void AddNewPackageSetup(const std::string& path) {
    host::AddProgram(path, [](const std::string& commandLine) -> DWORD {
        host::SetString(UNINSTALL_ROOT "{6F2B9D41-3C7E-4A58-B0D3-E41A5C8F2B70}", "DisplayVersion", "3.0.0.0");
        host::CreateKey(kNewPackage);
        auto asked = [&](const char* property) {
            return commandLine.find(std::string("/v\"") + property + "=1\"") != std::string::npos;
        };
        for (const Choice& choice : kChoices) host::SetString(kNewPackage, choice.property, asked(choice.property) ? "1" : "");
        const std::string folder = kProgramFiles + "\\Talvery Electronics\\USB3 Host Driver\\";
        host::AddFile(folder + "driver.txt", "new");
        if (!asked("NO_UTILITY")) host::AddFile(folder + "hcx3utl.exe", "MZ");
        if (!asked("NO_MONITOR")) host::AddFile(folder + "hcx3mon.exe", "MZ");
        return 0;
    });
}

// A fresh machine with the old package, its msiexec and the new setup.
inline void Machine(const Choices& choices = {}) {
    FreshMachine();
    Install(choices);
    AddMsiexec();
    AddSetup();
}

// The registry and the drive, without the log and the record of how the
// last run ended.
inline std::string MachinePicture() {
    std::string kept;
    for (const std::string& dump : {host::DumpRegistry(), host::DumpTree()}) {
        for (size_t start = 0; start < dump.size();) {
            size_t end = dump.find('\n', start);
            std::string line = dump.substr(start, end - start);
            start = end + 1;
            bool record = line.find("] \"Last") != std::string::npos || line.find("] \"LogFileId\"") != std::string::npos;
            bool log = line.find("\\pkgmend.log ") != std::string::npos ||
                       line.find("\\pkgmend-previous.log ") != std::string::npos;
            if (!log && !record) kept += line + "\n";
        }
    }
    return kept;
}

}  // namespace old_package
