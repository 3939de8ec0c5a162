// --rotations, --zooms, --shifts, --turns and --moves of verify and
// identify, parsed into a Tolerance.
#include <CLI/CLI.hpp>
#include <cmath>
#include <sstream>

#include "cli.h"

namespace orvcli {

namespace {

// Comma-separated decimal numbers, the whole text.
std::vector<double> parseReals(const std::string& option, const std::string& text) {
  // Items are converted in order and the first bad one ends the parse by throwing, so callers
  // never see a partial list. Empty text yields no items and is refused after the loop.
  std::vector<double> values;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const std::optional<double> value = wholeTextNumber(item);
    if (!value) throw CLI::ValidationError(option, "'" + item + "' is not a number");
    values.push_back(*value);
  }
  if (values.empty()) throw CLI::ValidationError(option, "needs at least one value");
  return values;
}

// N for -N ... N, or a comma-separated list of whole steps.
std::vector<std::int32_t> parseSteps(const std::string& option, const std::string& text) {
  std::vector<std::int32_t> values;
  for (double value : parseReals(option, text)) {
    // NaN fails the floor comparison and infinities fail the bound, so what remains converts
    // exactly to 32 bits. The bound also caps the expansion below at 2049 values.
    if (value != std::floor(value) || std::abs(value) > 1024) {
      throw CLI::ValidationError(option, "takes whole steps");
    }
    values.push_back(static_cast<std::int32_t>(value));
  }
  // Only a lone value that is not negative expands: 2 becomes -2, -1, 0, 1, 2 and 0 stays a single
  // 0. A lone -2, or a list such as 0,2, is taken as written.
  if (values.size() == 1 && values[0] >= 0) {
    const std::int32_t n = values[0];
    values.clear();
    for (std::int32_t v = -n; v <= n; ++v) values.push_back(v);
  }
  return values;
}

}  // namespace

// The callbacks registered here run later, during parsing, and write through references into t, so
// t must outlive that parse. An option that is not given leaves its vector as it was.
void addToleranceOptions(CLI::App& app, Tolerance& t) {
  const char* group = "Misalignment tolerance (default off; every combination of the values)";
  const auto reals = [&app, group](const char* name, std::vector<double>& target,
                                   const char* help) {
    // The value is taken as one string so that parseReals splits the commas itself. The name is
    // captured by copy because the callback outlives this lambda, and the target is assigned only
    // after parsing succeeds, so a rejected value does not change it.
    app.add_option_function<std::string>(
           name, [name, &target](const std::string& text) { target = parseReals(name, text); },
           help)
        ->type_name("V,...")
        ->group(group);
  };
  // Same registration as reals, but through parseSteps, which is why the type name offers a single
  // N as well as a list.
  const auto steps = [&app, group](const char* name, std::vector<std::int32_t>& target,
                                   const char* help) {
    app.add_option_function<std::string>(
           name, [name, &target](const std::string& text) { target = parseSteps(name, text); },
           help)
        ->type_name("N|S,...")
        ->group(group);
  };
  reals("--rotations", t.rotations,
        "Also score the probe image resampled rotated by these degrees (a list starting with a "
        "minus sign needs '=': --rotations=-8,-4,0,4,8)");
  reals("--zooms", t.zooms,
        "Also score the probe image resampled zoomed about its centre by these factors, e.g. "
        "0.92,1,1.08");
  reals("--shifts", t.shifts,
        "Also score the probe image resampled shifted by these pixels along x and along y "
        "(every pair), e.g. -6,0,6");
  steps("--turns", t.turns,
        "Also score the probe template turned by whole orientation steps: N for -N ... N, or "
        "a list");
  steps("--moves", t.moves,
        "Also score the probe template's points moved by whole grid steps along x and y: N for "
        "-N ... N, or a list");
}

}  // namespace orvcli
