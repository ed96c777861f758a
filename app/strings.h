// Texts of the string table, shared by the resource script and the native build.
#pragma once

#define TEXT_USAGE_CAPTION "pkgmend"
#define TEXT_USAGE_BODY "Usage: pkgmend [options]\r\n    -uninstall_only\r\n    -install_only\r\n    -enable_logging"
