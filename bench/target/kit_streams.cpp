#include "kit_streams.h"

#include "kit/stdio.h"

namespace bench {

void bindKitStreams() {
    zel::freopen("dbgu", "w", zel::stdout);
    zel::freopen("dbgu", "r", zel::stdin);
}

}  // namespace bench
