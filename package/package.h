// Everything the tool knows of the old package, of the new package's setup
// and of its own key: names, paths and what each recorded choice means.
#pragma once

#include "platform/win32.h"
#include "store/program_key.h"

#define OLD_PRODUCT_CODE "{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}"
#define UNINSTALL_ROOT "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"

// --- registry (fixed ASCII names, read and written through the "A" calls)
inline constexpr char kDisplayVersionValue[] = "DisplayVersion";
inline constexpr char kInstallShieldEntry[] = UNINSTALL_ROOT "InstallShield_" OLD_PRODUCT_CODE;
inline constexpr char kInstallerEntry[] = UNINSTALL_ROOT OLD_PRODUCT_CODE;
// Where Windows keeps the deletes and renames it does at the next start, and
// clears once it has done them.
inline constexpr char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr char kPendingRenameValue[] = "PendingFileRenameOperations";
inline constexpr char kPendingRename2Value[] = "PendingFileRenameOperations2";
inline constexpr const char* kPendingRenames[] = {kPendingRenameValue, kPendingRename2Value};
inline constexpr char kHubParameters[] = "SYSTEM\\CurrentControlSet\\Services\\hcx3hub\\Parameters";
inline constexpr char kControllerParameters[] = "SYSTEM\\CurrentControlSet\\Services\\hcx3xhc\\Parameters";

// The uninstall entries the version check reads, in this order, and the
// name its version line gives each.
enum class EntryKind : unsigned char {
    InstallShield,  // the setup's own entry
    Installer,      // Windows Installer's entry: it holds the package while this is old
};
struct UninstallEntry {
    EntryKind kind;
    const char* keyPath;
    const char* label;
};
inline constexpr char kOldVersionLabel[] = "OldVersion";
inline constexpr char kNewVersionLabel[] = "NewVersion";
inline constexpr UninstallEntry kUninstallEntries[] = {
    {EntryKind::InstallShield, kInstallShieldEntry, kOldVersionLabel},
    {EntryKind::Installer, kInstallerEntry, kNewVersionLabel},
};

// --- files and programs (UTF-16: paths go to the "W" calls as they are)
// The folder the companions and the information folder are under.
inline constexpr WCHAR kProgramFilesVariable[] = u"ProgramFiles";
// /norestart: without a user interface Windows Installer would restart the
// machine by itself, between the removal and the new setup.
inline constexpr WCHAR kRemovalTail[] = u"\\msiexec /x " OLD_PRODUCT_CODE " /qn /norestart";
// Held by Windows Installer while an installation runs, machine-wide.
inline constexpr WCHAR kInstallerMutex[] = u"Global\\_MSIExecute";
inline constexpr WCHAR kInformationTail[] = u"\\InstallShield Installation Information\\" OLD_PRODUCT_CODE;
inline constexpr WCHAR kApplicationTail[] = u"\\Talvery Electronics\\Portavia\\Application\\";
inline constexpr WCHAR kSetupPattern[] = u"TALVERY-USB3-Host-Driver-21*-setup.exe";
// The uninstall entry of the package that setup installs (the demo's), in
// the 32-bit view: the detection rule's sign that it is registered.
inline constexpr char kNewPackageEntry[] = UNINSTALL_ROOT "{6F2B9D41-3C7E-4A58-B0D3-E41A5C8F2B70}";

// --- the recorded choices: one bit each, stored as CurrentConfig
typedef DWORD ConfigFlags;

const ConfigFlags CFG_NO_UTILITY = 0x01;
const ConfigFlags CFG_NO_MONITOR = 0x02;
const ConfigFlags CFG_U1U2_DISABLE = 0x04;
const ConfigFlags CFG_U1U2_UTL_DISABLE = 0x08;
const ConfigFlags CFG_SET_SELSUS_MODE1 = 0x10;

// Each choice becomes one installer property of the new setup, in this
// order: logged as "<label> ==> add /v"<property>=1"", appended as
// " /v"<property>=1"".
struct Choice {
    ConfigFlags bit;
    const char* label;
    const char* property;
};
const Choice kChoices[] = {
    {CFG_NO_UTILITY, "No utility", "NO_UTILITY"},
    {CFG_NO_MONITOR, "No monitor", "NO_MONITOR"},
    {CFG_U1U2_DISABLE, "Disable U1/U2", "U1U2_DISABLE"},
    {CFG_U1U2_UTL_DISABLE, "Disable utility U1/U2 checkbox", "U1U2_UTL_DISABLE"},
    {CFG_SET_SELSUS_MODE1, "Disable selective suspend", "SET_SELSUS_MODE1"},
};

// Companion programs in the application folder: a file that cannot be
// opened sets its bit.
struct Companion {
    const WCHAR* program;
    const char* label;  // "<label> program installed" / "... not installed"
    ConfigFlags bit;
};
const Companion kCompanions[] = {
    {u"hcx3utl.exe", "Utility", CFG_NO_UTILITY},
    {u"hcx3mon.exe", "Monitor", CFG_NO_MONITOR},
};

// Driver parameters, read as 4-byte numbers: each driver's key with the
// values it holds, key by key and value by value in this order.
struct DriverValue {
    const char* name;
    const char* failurePrefix;  // not every failure line is marked as an error
    ConfigFlags bit;
    bool setWhenZero;  // else set when the value is not 0
};
template <class T, size_t N>
constexpr size_t CountOf(const T (&)[N]) {
    return N;
}

struct DriverKey {
    const char* keyPath;
    const DriverValue* values;
    size_t count;
};
// A key with its values, counted by the compiler.
template <size_t N>
constexpr DriverKey KeyWith(const char* keyPath, const DriverValue (&values)[N]) {
    return {keyPath, values, N};
}
const DriverValue kHubValues[] = {
    {"SSLinkTimeoutMode", "", CFG_U1U2_DISABLE, true},
    {"PMUtlEnable", "", CFG_U1U2_UTL_DISABLE, true},
    {"SelectiveSuspendMode", "ERROR: ", CFG_SET_SELSUS_MODE1, true},
};
const DriverValue kControllerValues[] = {
    {"DisableSSLinkPM", "ERROR: ", CFG_U1U2_DISABLE, false},
};
const DriverKey kDriverKeys[] = {
    KeyWith(kHubParameters, kHubValues),
    KeyWith(kControllerParameters, kControllerValues),
};
