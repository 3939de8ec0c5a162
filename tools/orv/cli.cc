/*
 * Builds the orv command line with CLI11 and turns the arguments into an Options object. The add
 * functions bind groups of options to fields of Options or its Configuration, with validators that
 * check the text before CLI11 converts it. parseCommandLine lets each subcommand set up its
 * options, parses, and fills in the fields that depend on the result. It returns -1 when a command
 * is chosen and ready to run, otherwise the exit status to end with.
 */
#include "cli.h"

#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "commands.h"

namespace orvcli {

// stod stops at the first character it cannot use and reports how far it got, so comparing that
// length with the text refuses 0.5x (3 of 4 characters). Empty text and values beyond a double
// throw and end as nullopt; the words inf and nan parse, hence the isfinite test.
std::optional<double> wholeTextNumber(const std::string& text) {
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used == 0 || used != text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

namespace {

constexpr const char* kFooter =
    "Exit status: 0 success; 1 some input could not be used (each named on "
    "standard error, the others processed), or for verify a reject; 2 usage "
    "or set-up error, or for verify any error.";

// Whole numbers of at least `minimum`, with a plain message otherwise.
CLI::Validator wholeNumber(long long minimum) {
  // CLI11 takes an empty result as accepted and other text as the error. Reading into a long long
  // first lets values just outside 32 bits be seen and refused. The form is judged before the
  // minimum: with minimum 1, 12px is not a whole number and 0 is less than 1.
  return CLI::Validator(
      [minimum](std::string& text) -> std::string {
        std::size_t used = 0;
        long long value = 0;
        try {
          value = std::stoll(text, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used == 0 || used != text.size() || value > INT32_MAX || value < INT32_MIN) {
          return "'" + text + "' is not a 32-bit whole number";
        }
        if (value < minimum) {
          return "'" + text + "' is less than " + std::to_string(minimum);
        }
        return {};
      },
      minimum > 0    ? "POSITIVE"
      : minimum == 0 ? "NON-NEGATIVE"
                     : "");
}

CLI::Validator anyWholeNumber() { return wholeNumber(INT32_MIN); }

// Decimal numbers, the whole text, for which `accept` holds; otherwise
// "'TEXT' " followed by `refusal`.
CLI::Validator realNumber(bool (*accept)(double), const char* refusal, const char* name) {
  // accept is a plain function pointer, so a lambda passed here must not capture. refusal is kept
  // as a pointer and has to outlive the validator; string literals do.
  return CLI::Validator(
      [accept, refusal](std::string& text) -> std::string {
        const std::optional<double> value = wholeTextNumber(text);
        if (!value || !accept(*value)) return "'" + text + "' " + refusal;
        return {};
      },
      name);
}

// Finite non-negative numbers.
CLI::Validator nonNegativeNumber() {
  return realNumber([](double value) { return value >= 0 && value <= 1e30; },
                    "is not a non-negative number", "NON-NEGATIVE");
}

}  // namespace

// capture_default_str records the field's present value for the help text, so c must hold its
// defaults before this call. CLI11 keeps references to the fields and writes them while parsing,
// so c must also outlive the parse.
void addConfigurationOptions(CLI::App& app, Configuration& c) {
  const char* group = "Extractor configuration";
  app.add_option("--width", c.imageWidth, "Image width, pixels")
      ->check(wholeNumber(1))
      ->capture_default_str()
      ->group(group);
  app.add_option("--height", c.imageHeight, "Image height, pixels")
      ->check(wholeNumber(1))
      ->capture_default_str()
      ->group(group);
  app.add_option("--margin-x", c.marginX, "First sampling column")
      ->check(wholeNumber(0))
      ->capture_default_str()
      ->group(group);
  app.add_option("--margin-y", c.marginY, "First sampling row")
      ->check(wholeNumber(0))
      ->capture_default_str()
      ->group(group);
  app.add_option("--step-x", c.stepX, "Pixels between sampling columns")
      ->check(wholeNumber(1))
      ->capture_default_str()
      ->group(group);
  app.add_option("--step-y", c.stepY, "Pixels between sampling rows")
      ->check(wholeNumber(1))
      ->capture_default_str()
      ->group(group);
  app.add_option("--first-scale", c.firstScale, "Index of the first scale")
      ->check(anyWholeNumber())
      ->capture_default_str()
      ->group(group);
  app.add_option("--scale-step", c.scaleStep, "Octaves per scale index")
      ->check(nonNegativeNumber())
      ->capture_default_str()
      ->group(group);
  app.add_option("--scales", c.scaleCount, "Number of scales")
      ->check(wholeNumber(1))
      ->capture_default_str()
      ->group(group);
  app.add_option("--orientations", c.orientationCount, "Number of orientations")
      ->check(wholeNumber(1))
      ->capture_default_str()
      ->group(group);
}

void addInputOptions(CLI::App& app, Options& o) {
  app.add_option("--fit", o.fit,
                 "Images of another size: cover (scale the shorter side, keep the centre; "
                 "the default, with a note), none (refuse), crop (the centre, unscaled) or "
                 "resize (the whole image, stretched)")
      ->check(CLI::IsMember({"cover", "none", "crop", "resize"}));
  app.add_option("--max-pixels", o.input.limits.maxPixels,
                 "Largest image accepted, in pixels as its header declares them")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--max-file-bytes", o.input.limits.maxFileBytes,
                 "Largest input file accepted, in bytes")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--min-texture", o.input.minTexture,
                 "Least texture accepted, in percent of template bits that differ from a "
                 "featureless image's (0 accepts every image)")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  app.add_flag(
      "--raw", o.input.raw,
      "Bare template bytes: write *.bin files, read *.bin files and files one template long");
}

void addJobsOption(CLI::App& app, Options& o) {
  app.add_option("-j,--jobs", o.jobs, "Parallel jobs (default: one per core)")
      ->check(wholeNumber(1));
}

void addScoreOptions(CLI::App& app, Options& o) {
  const char* group = "Score";
  app.add_option("--weights", o.weightsFile,
                 "File of integer weights, one per 4 template bytes "
                 "(default: all 1)")
      ->group(group);
  app.add_option("--score-scale", o.scoreScale,
                 "Divisor of weight sum x template bytes (default: weight sum x "
                 "template bytes, so that a score is the weighted count of agreeing "
                 "bits: 0 ... 10368 with unit weights on 1296-byte templates)")
      ->check(anyWholeNumber())
      ->group(group);
  app.add_option("--score-offset", o.scoreOffset,
                 "Divided by the template bytes and subtracted from the score")
      ->check(anyWholeNumber())
      ->capture_default_str()
      ->group(group);
}

// Call this after addScoreOptions on the same app: get_option throws when --score-offset does not
// exist. That option has a default, so its value alone cannot show whether the user set it;
// scoreOffsetGiven records that.
void addCalibrationOptions(CLI::App& app, Options& o) {
  const char* group = "Score";
  CLI::Option* fmr =
      app.add_option("--fmr", o.fmr,
                     "Accept at the threshold of this false-match rate (e.g. 1e-4) in the "
                     "calibration; scores use the calibration's constants")
          ->check(realNumber([](double value) { return value > 0 && value < 1; },
                             "is not a rate between 0 and 1", "RATE"))
          ->group(group);
  app.add_option("--calibration", o.calibrationFile,
                 "Calibration file from orv calibrate (default: the built-in one)")
      ->needs(fmr)
      ->group(group);
  // A calibration fixes the offset: one given as well must agree with it.
  app.get_option("--score-offset")->each([&o](const std::string&) { o.scoreOffsetGiven = true; });
}

void addCommon(CLI::App& app, Options& o) {
  addConfigurationOptions(app, o.config);
  app.add_flag("--json", o.json, "Print JSON instead of text (docs/json/ has the schemas)");
  app.add_flag("-q,--quiet", o.quiet,
               "Only errors on standard error: no progress, notes or summary");
  app.footer(kFooter);
}

// Adds a limit on top of the checks the option already has, and all of them must pass. The option
// must have been added before, or get_option throws.
void checkWholeNumber(CLI::App& app, const std::string& option, long long minimum) {
  app.get_option(option)->check(wholeNumber(minimum));
}

namespace {

// "orv 0.1.0 (liborv 0.1.0, /usr/lib/liborv.so.0.1.0)": the library's
// version from the name of the file it was loaded from.
std::string versionText() {
  std::string text = "orv " ORV_VERSION_STRING;
  Dl_info where{};
  // dladdr finds the loaded file that contains OrvInit. If it cannot name one, the text falls back
  // to the version this program was built with.
  if (dladdr(reinterpret_cast<void*>(&OrvInit), &where) == 0 || where.dli_fname == nullptr) {
    return text + " (liborv " ORV_VERSION_STRING ", linked in)";
  }
  std::string file = where.dli_fname;
  // The loader may have opened a link such as liborv.so.0; realpath follows it to the real file,
  // whose name can carry the full version. On failure the name as loaded is kept. With a null
  // second argument realpath allocates its result, so it is freed here.
  if (char* resolved = realpath(where.dli_fname, nullptr); resolved != nullptr) {
    file = resolved;
    std::free(resolved);
  }
  const std::string marker = "liborv.so.";
  // The last match counts, as a directory in the path might contain the marker too. What follows
  // it is taken as the version.
  const std::size_t at = file.rfind(marker);
  const std::string version =
      at != std::string::npos ? file.substr(at + marker.size()) : "of unknown version";
  return text + " (liborv " + version + ", " + file + ")";
}

// CLI11's message, then the help to read: the subcommand's when one was
// named.
std::string failureMessage(const CLI::App* app, const CLI::Error& e) {
  std::string command = "orv";
  // get_subcommands without a filter gives the subcommands found in the arguments, so the walk
  // goes down to the deepest one named. For a bad option after orv verify the hint names orv
  // verify --help.
  for (const CLI::App* sub = app; sub != nullptr;) {
    const auto chosen = sub->get_subcommands();
    if (chosen.empty()) {
      break;
    }
    sub = chosen.front();
    command += " " + sub->get_name();
  }
  return std::string(e.what()) + "\nRun '" + command + " --help' for more information.\n";
}

}  // namespace

int parseCommandLine(int argc, const char* const* argv, Options& o) {
  CLI::App app("Image templates and their match scores, with liborv " ORV_VERSION_STRING, "orv");
  // At most one; none is reported below, so that an unknown word gets
  // CLI11's "not expected" message rather than "A subcommand is required".
  app.require_subcommand(0, 1);
  app.footer(kFooter);
  app.set_version_flag("--version", versionText());
  app.failure_message(failureMessage);
  std::vector<std::pair<CLI::App*, const Subcommand*>> commands;
  for (const Subcommand* subcommand : allCommands()) {
    CLI::App* command = app.add_subcommand(subcommand->name, subcommand->description);
    subcommand->setup(*command, o);
    commands.emplace_back(command, subcommand);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help and --version as well, with status 0, and exit prints the text in
    // either case. Its various error codes are all reduced to kExitUsage, to keep to the statuses
    // the footer promises.
    const int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }
  if (app.get_subcommands().empty()) {
    std::string names;
    for (const Subcommand* subcommand : allCommands()) {
      // No separator before the first name, the word or before the last, a comma otherwise: three
      // commands a, b and c read as "a, b or c".
      names += (names.empty() ? "" : subcommand == allCommands().back() ? " or " : ", ");
      names += subcommand->name;
    }
    std::cerr << "A subcommand is required: " << names
              << "\nRun 'orv --help' for more information.\n";
    return kExitUsage;
  }
  // fitGiven is taken from the raw text, which stays empty unless --fit was used. Once the default
  // is filled in, a chosen cover and the default one look the same in input.fit.
  o.input.fitGiven = !o.fit.empty();
  o.input.fit = parseFit(o.fit).value_or(Fit::kCover);
  o.input.quiet = o.quiet;
  // require_subcommand(0, 1) allows at most one parsed command and the empty case has returned
  // above, so one match sets o.command.
  for (const auto& [command, subcommand] : commands) {
    if (command->parsed()) {
      o.command = subcommand;
    }
  }
  return -1;
}

}  // namespace orvcli
