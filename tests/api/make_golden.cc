// Writes the golden files of the sample images:
//   make_golden IMAGE_DIR OUTPUT_DIR
// For each sample NAME: NAME.preprocessed, NAME.magnitudes, NAME.template.
#include <cstdio>
#include <string>

#include "api/golden.h"
#include "support/pgm.h"

int main(int argc, char** argv) {
  using namespace orv::testdata;
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_golden IMAGE_DIR OUTPUT_DIR\n");
    return 2;
  }
  const std::string images = argv[1], output = argv[2];
  // Without a context nothing is written and the exit code is 1; code 2 is kept for a wrong
  // argument count.
  ExtractorContext* context = referenceContext();
  if (context == nullptr) return 1;
  int status = 0;
  for (const std::string& name : goldenNames()) {
    const TestImage image = readPgm(images + "/" + name + ".pgm");
    // Only a 128 x 128 image reaches computeStages. Any other size gets empty stages, and the
    // empty template then counts as a failure below.
    const GoldenStages stages = image.width == 128 && image.height == 128
                                    ? computeStages(*context, image.pixels)
                                    : GoldenStages{};
    const std::string base = output + "/" + name;
    // The template is tested first, so a sample without one writes no file. The writes stop at the
    // first failure, which can leave earlier files of that sample behind; the remaining samples
    // are still processed and the exit code becomes 1.
    if (stages.templ.empty() ||
        !writeBytes(base + ".preprocessed", stages.preprocessed.data(),
                    stages.preprocessed.size()) ||
        !writeBytes(base + ".magnitudes", stages.magnitudes.data(), stages.magnitudes.size()) ||
        !writeBytes(base + ".template", stages.templ.data(), stages.templ.size())) {
      std::fprintf(stderr, "make_golden: %s: failed\n", name.c_str());
      status = 1;
      continue;
    }
    std::printf("%s\n", base.c_str());
  }
  OrvFinal(context);
  return status;
}
