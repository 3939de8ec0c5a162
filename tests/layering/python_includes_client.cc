// Built with the Python binding's include roots, which reach the client
// library.
#include "orv_client/tolerance.h"

int layeringProbePythonClient() { return static_cast<int>(sizeof(orvcli::Tolerance)); }
