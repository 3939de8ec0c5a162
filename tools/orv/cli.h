// The command line: the options every subcommand shares, the helpers that
// add them, and the exit statuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inputs.h"
#include "orv_client/extractor.h"
#include "orv_client/tolerance.h"

namespace CLI {
class App;
}

namespace orvcli {

// Exit statuses. verify also uses kReject; every command returns kFailed
// when some input could not be used (the rest still processed).
inline constexpr int kExitOk = 0;
inline constexpr int kExitReject = 1;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Subcommand;

struct Options {
  const Subcommand* command = nullptr;
  Configuration config;
  InputOptions input;
  std::string fit;  // as given; resolved into input.fit after parsing
  bool json = false;
  bool quiet = false;
  unsigned jobs = 0;  // 0: one per core

  std::string weightsFile;
  std::optional<std::int32_t> scoreScale;
  std::int32_t scoreOffset = 0;
  bool scoreOffsetGiven = false;

  // verify and identify: the threshold of this false-match rate in a
  // calibration file (empty: the built-in one).
  std::optional<double> fmr;
  std::string calibrationFile;
  // verify and identify: the probe's variants (default none).
  Tolerance tolerance;

  std::vector<std::string> files;  // extract: images; match, verify: inputs
  std::string outputDir;           // extract
  std::int32_t threshold = 0;      // verify
  std::string probe;               // identify
  std::vector<std::string> gallery;
  int top = 10;  // identify

  std::vector<std::string> passThrough;  // evaluate, calibrate, learn-weights: orv-NAME's arguments
};

// Option groups that subcommands share.
void addConfigurationOptions(CLI::App& app, Configuration& config);
void addInputOptions(CLI::App& app, Options& options);
void addJobsOption(CLI::App& app, Options& options);
void addScoreOptions(CLI::App& app, Options& options);
// --fmr and --calibration, after addScoreOptions.
void addCalibrationOptions(CLI::App& app, Options& options);
// --rotations, --zooms, --shifts, --turns and --moves, off by default.
void addToleranceOptions(CLI::App& app, Tolerance& tolerance);
// --json, --quiet and the configuration options.
void addCommon(CLI::App& app, Options& options);
// The value of `text` when all of it is one finite decimal number.
std::optional<double> wholeTextNumber(const std::string& text);
// Whole numbers of at least `minimum` that fit 32 bits.
void checkWholeNumber(CLI::App& app, const std::string& option, long long minimum);

// Parses the arguments into `options`. Returns -1 to go on, or the exit
// status after having printed the help, the version or a usage error.
int parseCommandLine(int argc, const char* const* argv, Options& options);

}  // namespace orvcli
