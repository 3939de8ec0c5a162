// Built as part of preprocess, which must not see the api layer above it:
// this file must fail to compile.
#include "api/context.h"

int layeringProbeUpward() { return static_cast<int>(sizeof(ExtractorContext)); }
