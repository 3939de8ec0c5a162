#include "cli.h"

#include <CLI/CLI.hpp>
#include <climits>
#include <iostream>
#include <string>

namespace orvcli {

namespace {

constexpr const char* kFooter =
    "Exit status: 0 success; 1 some input could not be used (each named on "
    "standard error, the others processed), or for verify a reject; 2 usage "
    "or set-up error, or for verify any error.";

// Whole numbers of at least `minimum`, with a plain message otherwise.
CLI::Validator wholeNumber(long long minimum) {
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

// Finite non-negative numbers.
CLI::Validator nonNegativeNumber() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::size_t used = 0;
        double value = 0;
        try {
          value = std::stod(text, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used == 0 || used != text.size() || !(value >= 0) || value > 1e30) {
          return "'" + text + "' is not a non-negative number";
        }
        return {};
      },
      "NON-NEGATIVE");
}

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

void addInputOptions(CLI::App& app, Options& o, std::string& fit) {
  app.add_option("--fit", fit,
                 "Images of another size: cover (scale the shorter side, keep the centre; "
                 "the default), none (refuse), crop (the centre, unscaled) or resize "
                 "(the whole image, stretched)")
      ->check(CLI::IsMember({"cover", "none", "crop", "resize"}));
  app.add_option("--max-pixels", o.input.limits.maxPixels,
                 "Largest image accepted, in pixels as its header declares them")
      ->capture_default_str();
  app.add_option("--max-file-bytes", o.input.limits.maxFileBytes,
                 "Largest input file accepted, in bytes")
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
                 "Divisor of weight sum x template bytes (default 3.125 x "
                 "template bytes: identical templates score 100, "
                 "complementary ones 0)")
      ->check(anyWholeNumber())
      ->group(group);
  app.add_option("--score-offset", o.scoreOffset,
                 "Divided by the template bytes and subtracted from the score")
      ->check(anyWholeNumber())
      ->capture_default_str()
      ->group(group);
}

// Rates strictly between 0 and 1.
CLI::Validator rate() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::size_t used = 0;
        double value = 0;
        try {
          value = std::stod(text, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used == 0 || used != text.size() || !(value > 0) || !(value < 1)) {
          return "'" + text + "' is not a rate between 0 and 1";
        }
        return {};
      },
      "RATE");
}

CLI::Option* addCalibrationOptions(CLI::App& app, Options& o) {
  const char* group = "Score";
  CLI::Option* fmr =
      app.add_option("--fmr", o.fmr,
                     "Accept at the threshold of this false-match rate (e.g. 1e-4) in the "
                     "calibration; scores use the calibration's constants")
          ->check(rate())
          ->group(group);
  app.add_option("--calibration", o.calibrationFile,
                 "Calibration file from orv calibrate (default: the built-in one)")
      ->needs(fmr)
      ->group(group);
  return fmr;
}

// A subcommand run by the Python package: every argument goes to its entry,
// which documents them (orv evaluate --help).
CLI::App* addPythonCommand(CLI::App& app, const char* name, const char* description, Options& o) {
  (void)o;
  CLI::App* command = app.add_subcommand(name, description);
  command->set_help_flag();
  command->prefix_command();
  command->allow_extras();
  return command;
}

void addCommon(CLI::App& app, Options& o) {
  addConfigurationOptions(app, o.config);
  app.add_flag("--json", o.json, "Print JSON instead of text");
  app.footer(kFooter);
}

}  // namespace

int parseCommandLine(int argc, const char* const* argv, Options& o) {
  CLI::App app("Image templates and their match scores, with liborv " ORV_VERSION_STRING, "orv");
  app.require_subcommand(1);
  app.footer(kFooter);
  app.set_version_flag("--version", ORV_VERSION_STRING);
  std::string fit;

  CLI::App* extract =
      app.add_subcommand("extract", "Write one template file per image into a folder");
  extract->add_option("images", o.files, "Images to enrol")->required();
  extract->add_option("-o,--output", o.outputDir, "Folder for the templates")->required();
  addInputOptions(*extract, o, fit);
  addJobsOption(*extract, o);
  addCommon(*extract, o);

  CLI::App* match =
      app.add_subcommand("match", "Score two images or templates; the score table of several");
  match->add_option("inputs", o.files, "Images or template files")->required()->expected(2, -1);
  addInputOptions(*match, o, fit);
  addJobsOption(*match, o);
  addScoreOptions(*match, o);
  addCommon(*match, o);

  CLI::App* verify =
      app.add_subcommand("verify", "Score two images or templates and accept or reject");
  CLI::Option* threshold = verify->add_option("--threshold", o.threshold, "Lowest score accepted")
                               ->check(anyWholeNumber());
  verify->add_option("inputs", o.files, "The two images or templates")->required()->expected(2);
  addInputOptions(*verify, o, fit);
  addScoreOptions(*verify, o);
  CLI::Option* verifyFmr = addCalibrationOptions(*verify, o);
  threshold->excludes(verifyFmr);
  addCommon(*verify, o);

  CLI::App* identify =
      app.add_subcommand("identify", "Rank a gallery of templates by their score with a probe");
  identify->add_option("probe", o.probe, "Image or template to look up")->required();
  identify->add_option("gallery", o.gallery, "Template files (or images), and folders of them")
      ->required();
  identify->add_option("-k,--top", o.top, "Best matches shown")
      ->check(wholeNumber(1))
      ->capture_default_str();
  addInputOptions(*identify, o, fit);
  addJobsOption(*identify, o);
  addScoreOptions(*identify, o);
  addCalibrationOptions(*identify, o);
  addCommon(*identify, o);

  CLI::App* evaluate = addPythonCommand(
      app, "evaluate",
      "Error rates, DET curve and score histograms of a labelled image set (orv evaluate --help)",
      o);
  CLI::App* calibrate = addPythonCommand(
      app, "calibrate",
      "Fit the impostor scores of a labelled image set and write a calibration file "
      "(orv calibrate --help)",
      o);

  CLI::App* info =
      app.add_subcommand("info", "Library version and the configuration the options give");
  addCommon(*info, o);

  if (argc < 2) {
    std::cerr << "orv: a command is required: extract, match, verify, identify, info, "
                 "evaluate or calibrate (orv --help shows the usage)\n";
    return kExitUsage;
  }
  const std::string first = argv[1];
  if (!first.empty() && first[0] != '-' && first != "extract" && first != "match" &&
      first != "verify" && first != "identify" && first != "info" && first != "evaluate" &&
      first != "calibrate") {
    std::cerr << "orv: unknown command '" << first
              << "': extract, match, verify, identify, info, evaluate or calibrate (orv --help "
                 "shows the usage)\n";
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      app.exit(e);
      return kExitOk;
    }
    std::cerr << "orv: " << e.what() << " (orv --help shows the usage)\n";
    return kExitUsage;
  }
  o.input.fitGiven = !fit.empty();
  o.input.fit = parseFit(fit).value_or(Fit::kCover);
  if (*extract) {
    o.command = Command::kExtract;
  }
  if (*match) {
    o.command = Command::kMatch;
  }
  if (*verify) {
    o.command = Command::kVerify;
  }
  if (*identify) {
    o.command = Command::kIdentify;
  }
  if (*info) {
    o.command = Command::kInfo;
  }
  if (*evaluate || *calibrate) {
    o.command = *evaluate ? Command::kEvaluate : Command::kCalibrate;
    for (const std::string& extra : (*evaluate ? evaluate : calibrate)->remaining()) {
      o.passThrough.push_back(extra);
    }
  }
  if (*verify && !o.fmr && verify->count("--threshold") == 0) {
    std::cerr << "orv: verify needs --threshold or --fmr (orv --help shows the usage)\n";
    return kExitUsage;
  }
  for (CLI::App* command : {match, verify, identify}) {
    o.scoreOffsetGiven = o.scoreOffsetGiven || command->count("--score-offset") > 0;
  }
  return -1;
}

}  // namespace orvcli
