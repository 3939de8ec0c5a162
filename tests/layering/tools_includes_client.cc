// Built as part of the command, which may use the client library.
#include "orv_client/tolerance.h"

int layeringProbeToolsClient() { return static_cast<int>(sizeof(orvcli::Tolerance)); }
