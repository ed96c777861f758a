// The string table: ids and texts, shared by the resource script and the native build.
#pragma once

#define IDS_USAGE_CAPTION 103
#define IDS_USAGE_TEXT 105

#define TEXT_USAGE_CAPTION "pkgmend"
#define TEXT_USAGE_BODY "Usage: pkgmend [options]\r\n    -uninstall_only\r\n    -install_only\r\n    -enable_logging\r\n    -msi_exit_code\r\n    -detect_only"
