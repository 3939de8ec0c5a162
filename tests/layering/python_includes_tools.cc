// Built with the Python binding's include roots, which must not reach the
// command: this file must fail to compile.
#include "cli.h"

int layeringProbePythonTools() { return static_cast<int>(sizeof(orvcli::Options)); }
