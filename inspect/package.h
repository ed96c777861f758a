// Names of the old package and of this program's own key.
#pragma once

#define OLD_PRODUCT_CODE "{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}"
#define UNINSTALL_ROOT "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"

const char* const kOldProductCode = OLD_PRODUCT_CODE;
const char* const kInstallShieldEntry = UNINSTALL_ROOT "InstallShield_" OLD_PRODUCT_CODE;
const char* const kInstallerEntry = UNINSTALL_ROOT OLD_PRODUCT_CODE;
const char* const kProgramKey = "SOFTWARE\\Talvery Electronics\\pkgmend";
