// orv evaluate, orv calibrate and orv learn-weights: run the Python package's entries, which
// hold the statistics, the model fitting and the plots.
//
// The interpreter is the one the build found (ORV_PYTHON_EXECUTABLE). The
// executable of a build tree (BUILD/tools/orv/orv) takes the package of
// that tree (BUILD/python); any other, an installed one, takes the package
// wherever the interpreter finds it (`cmake --install` puts it in
// site-packages).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "session.h"

namespace orvcli {

namespace {

std::filesystem::path buildTreePackage() {
  // Exactly this build's executable and package: a folder merely found
  // near an installed executable could hold anyone's code.
  std::error_code error;
  if (!std::filesystem::equivalent("/proc/self/exe", ORV_BUILD_TREE_EXECUTABLE, error) ||
      !std::filesystem::exists(ORV_BUILD_TREE_PYTHON "/orv/__init__.py", error)) {
    return {};
  }
  return ORV_BUILD_TREE_PYTHON;
}

// Replaces this process with `python -m module ARGS...`; returns only when
// that cannot be done.
int runModule(const char* module, const char* prog, const std::vector<std::string>& arguments) {
  const std::filesystem::path package = buildTreePackage();
  if (!package.empty()) {
    const char* old = std::getenv("PYTHONPATH");
    std::string path = package.string();
    if (old != nullptr && *old != '\0') {
      path.append(":").append(old);
    }
    setenv("PYTHONPATH", path.c_str(), 1);
  }
  setenv("ORV_PROG", prog, 1);  // the name the entry's usage and messages show
  std::vector<std::string> words = {ORV_PYTHON_EXECUTABLE, "-m", module};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  // No shell: the arguments reach the entry exactly as given.
  execv(ORV_PYTHON_EXECUTABLE, argv.data());
  reportError(std::string("cannot run ") + ORV_PYTHON_EXECUTABLE + ": " + std::strerror(errno));
  return kExitUsage;
}

// Every argument goes to the entry, which documents them (orv evaluate
// --help prints its usage).
void setupPassThrough(CLI::App& command, Options& o) {
  command.set_help_flag();
  command.prefix_command();
  command.allow_extras();
  command.final_callback([&command, &o] { o.passThrough = command.remaining(); });
}

int runEvaluate(const Options& options) {
  return runModule("orv.evaluate", "orv evaluate", options.passThrough);
}

int runCalibrate(const Options& options) {
  return runModule("orv.calibration", "orv calibrate", options.passThrough);
}

int runLearnWeights(const Options& options) {
  return runModule("orv.weights", "orv learn-weights", options.passThrough);
}

}  // namespace

const Subcommand kEvaluateCommand = {
    "evaluate",
    "Error rates, DET curve and score histograms of a labelled image set (orv evaluate --help)",
    setupPassThrough, runEvaluate};
const Subcommand kCalibrateCommand = {
    "calibrate",
    "Fit the impostor scores of a labelled image set and write a calibration file "
    "(orv calibrate --help)",
    setupPassThrough, runCalibrate};
const Subcommand kLearnWeightsCommand = {
    "learn-weights",
    "Learn word weights from a labelled image set, with their cross-validated effect "
    "(orv learn-weights --help)",
    setupPassThrough, runLearnWeights};

}  // namespace orvcli
