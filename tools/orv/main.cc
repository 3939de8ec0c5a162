// orv: enrol, match, verify and identify images with liborv.
#include <cstdio>
#include <exception>

#include "cli.h"
#include "commands.h"
#include "orv_client/file_io.h"

int main(int argc, char** argv) {
  using namespace orvcli;
  int status = kExitUsage;
  Options options;
  try {
    status = runOtherCommand(argc, argv);
    if (status < 0) {
      status = parseCommandLine(argc, argv, options);
    }
    if (status < 0) {
      status = options.command->run(options);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orv: %s\n", e.what());
    status = kExitUsage;
  } catch (...) {
    std::fprintf(stderr, "orv: unexpected failure\n");
    status = kExitUsage;
  }
  // Output that did not reach its destination is a failure, whatever the
  // command's outcome.
  if (!finishStdout()) {
    const bool decides = options.command != nullptr && options.command->decides;
    if (decides) {
      status = kExitUsage;
    } else if (status == kExitOk) {
      status = kExitFailed;
    }
  }
  return status;
}
