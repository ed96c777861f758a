// The native build has no resource section: the string table reaches the
// simulated machine from the same texts the resource script uses.
#include "app/run.h"
#include "app/strings.h"
#include "platform/host/machine.h"

static const bool kRegistered = [] {
    host::SetStringResource(IDS_USAGE_CAPTION, TEXT_USAGE_CAPTION);
    host::SetStringResource(IDS_USAGE_TEXT, TEXT_USAGE_BODY);
    return true;
}();
