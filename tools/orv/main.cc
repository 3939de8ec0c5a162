// orv: enrol, match, verify and identify images with liborv.
#include <cstdio>
#include <exception>

#include "cli.h"
#include "commands.h"

int main(int argc, char** argv) {
  using namespace orvcli;
  try {
    Options options;
    const int status = parseCommandLine(argc, argv, options);
    if (status >= 0) {
      return status;
    }
    switch (options.command) {
      case Command::kExtract:
        return runExtract(options);
      case Command::kMatch:
        return runMatch(options);
      case Command::kVerify:
        return runVerify(options);
      case Command::kIdentify:
        return runIdentify(options);
      case Command::kInfo:
        return runInfo(options);
      case Command::kEvaluate:
        return runEvaluate(options);
      case Command::kCalibrate:
        return runCalibrate(options);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orv: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "orv: unexpected failure\n");
  }
  return kExitUsage;
}
