// Built as part of the command, which must not see the Python binding:
// this file must fail to compile.
#include "arguments.h"

int layeringProbeToolsPython() { return 0; }
