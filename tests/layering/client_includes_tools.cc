// Built as part of the client library, which must not see the command
// above it: this file must fail to compile.
#include "cli.h"

int layeringProbeClientTools() { return static_cast<int>(sizeof(orvcli::Options)); }
