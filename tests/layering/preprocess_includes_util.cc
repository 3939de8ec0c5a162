// Built as part of preprocess, which may use its own headers and util's.
#include "preprocess/preprocess_settings.h"
#include "util/gray_image.h"

int layeringProbeDownward() {
  return static_cast<int>(sizeof(orv::PreprocessSettings) + sizeof(orv::GrayImage));
}
