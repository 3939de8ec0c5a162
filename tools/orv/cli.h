// The command line: subcommands, their options and the exit statuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extractor.h"
#include "inputs.h"

namespace orvcli {

// Exit statuses. verify also uses kReject; every command returns kFailed
// when some input could not be used (the rest still processed).
inline constexpr int kExitOk = 0;
inline constexpr int kExitReject = 1;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

enum class Command { kExtract, kMatch, kVerify, kIdentify, kInfo, kEvaluate, kCalibrate };

struct Options {
  Command command = Command::kInfo;
  Configuration config;
  InputOptions input;
  bool json = false;
  unsigned jobs = 0;  // 0: one per core

  std::string weightsFile;
  std::optional<std::int32_t> scoreScale;
  std::int32_t scoreOffset = 0;
  bool scoreOffsetGiven = false;

  // verify and identify: the threshold of this false-match rate in a
  // calibration file (empty: the built-in one).
  std::optional<double> fmr;
  std::string calibrationFile;

  std::vector<std::string> files;  // extract: images; match: inputs
  std::string outputDir;           // extract
  std::int32_t threshold = 0;      // verify
  std::string probe;               // identify
  std::vector<std::string> gallery;
  int top = 10;  // identify

  std::vector<std::string> passThrough;  // evaluate, calibrate: the Python entry's arguments
};

// Parses the arguments into `options`. Returns -1 to go on, or the exit
// status after having printed the help or a usage error.
int parseCommandLine(int argc, const char* const* argv, Options& options);

}  // namespace orvcli
