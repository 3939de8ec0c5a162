// The subcommands; each returns the exit status.
#pragma once

#include "cli.h"

namespace orvcli {

int runExtract(const Options& options);
int runMatch(const Options& options);
int runVerify(const Options& options);
int runIdentify(const Options& options);
int runInfo(const Options& options);
int runEvaluate(const Options& options);
int runCalibrate(const Options& options);

}  // namespace orvcli
