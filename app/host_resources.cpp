#include "app/host_resources.h"

#include "app/strings.h"
#include "platform/host/machine.h"

void RegisterStringTable() {
    host::SetStringResource(IDS_USAGE_CAPTION, TEXT_USAGE_CAPTION);
    host::SetStringResource(IDS_USAGE_TEXT, TEXT_USAGE_BODY);
}
