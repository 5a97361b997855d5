/*
 * Reopens the kit's own stdout and stdin on the "dbgu" device.
 */
#include "kit_streams.h"

#include "kit/stdio.h"

namespace bench {

void bindKitOutput() { zel::freopen("dbgu", "w", zel::stdout); }

void bindKitInput() { zel::freopen("dbgu", "r", zel::stdin); }

}  // namespace bench
