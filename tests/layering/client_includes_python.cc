// Built as part of the client library, which must not see the Python
// binding above it: this file must fail to compile.
#include "arguments.h"

int layeringProbeClientPython() { return 0; }
