// OrvExtract: the extraction driver.
#include <cstdint>

#include "api/context.h"
#include "orv.h"

extern "C" std::int32_t OrvExtract(const ExtractorContext* context,
                                   const std::uint8_t* pixels,
                                   std::uint8_t* templateBuffer) {
  // The pipeline is not wired yet: report failure and write nothing.
  (void)context;
  (void)pixels;
  (void)templateBuffer;
  return -1;
}
