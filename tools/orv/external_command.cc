// orv NAME for a command that lives in another package: the program
// orv-NAME, run with the remaining arguments. orv evaluate, orv calibrate
// and orv learn-weights are the Python package's orv-evaluate,
// orv-calibrate and orv-learn-weights, which hold the statistics, the model
// fitting and the plots.
//
// orv-NAME is looked for next to this executable as it was invoked (argv[0]
// naming a folder: a build tree's orv finds that tree's programs), then in
// the folders of PATH, in order.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "session.h"

namespace orvcli {

namespace {

// Where the commands of other packages come from, for the message when
// their program is not found.
struct Provider {
  const char* name;
  const char* package;
};
constexpr Provider kProviders[] = {
    {"evaluate", "the Python package orv"},
    {"calibrate", "the Python package orv"},
    {"learn-weights", "the Python package orv"},
};

// The folder of this executable as it was invoked; empty when argv[0]
// names no folder (it was found on PATH, which is searched anyway).
std::string invokedFolder = {};

// Letters, digits, '-' and '_', not starting with '-': no path, no option.
bool isCommandWord(std::string_view name) {
  if (name.empty() || name.front() == '-') {
    return false;
  }
  for (const char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!word) {
      return false;
    }
  }
  return true;
}

bool isProgram(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The file of orv-NAME, or "" when no folder holds it. Empty PATH entries
// are skipped: the current folder is searched only when PATH names it.
std::string findProgram(const std::string& name) {
  const std::string file = "orv-" + name;
  if (!invokedFolder.empty() && isProgram(invokedFolder + "/" + file)) {
    return invokedFolder + "/" + file;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const std::size_t end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    if (!folder.empty() && isProgram(std::string(folder) + "/" + file)) {
      return std::string(folder) + "/" + file;
    }
  }
  return {};
}

const char* providerOf(std::string_view name) {
  for (const Provider& provider : kProviders) {
    if (name == provider.name) {
      return provider.package;
    }
  }
  return "another package";
}

// Replaces this process with `program ARGS...`, its argv[0] orv-NAME;
// returns only when that cannot be done.
int execute(const std::string& program, const std::string& name,
            const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"orv-" + name};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  // No shell: the arguments reach the program exactly as given.
  execv(program.c_str(), argv.data());
  reportError("cannot run " + program + ": " + std::strerror(errno));
  return kExitUsage;
}

int runProvided(const std::string& name, const std::vector<std::string>& arguments) {
  const std::string program = findProgram(name);
  if (program.empty()) {
    reportError(name + " is a command of " + providerOf(name) + ", but orv-" + name +
                " is not on PATH: build or install the package (tools/install-deps.sh installs "
                "what it needs) and put the folder holding orv-" +
                name + " on PATH");
    return kExitUsage;
  }
  return execute(program, name, arguments);
}

// Every argument goes to the program, which documents them (orv evaluate
// --help prints its usage).
void setupPassThrough(CLI::App& command, Options& o) {
  command.set_help_flag();
  command.prefix_command();
  command.allow_extras();
  command.final_callback([&command, &o] { o.passThrough = command.remaining(); });
}

int runEvaluate(const Options& options) { return runProvided("evaluate", options.passThrough); }

int runCalibrate(const Options& options) { return runProvided("calibrate", options.passThrough); }

int runLearnWeights(const Options& options) {
  return runProvided("learn-weights", options.passThrough);
}

}  // namespace

int runOtherCommand(int argc, const char* const* argv) {
  if (argc > 0 && std::strchr(argv[0], '/') != nullptr) {
    const std::string invoked = argv[0];
    invokedFolder = invoked.substr(0, invoked.rfind('/'));
    if (invokedFolder.empty()) {
      invokedFolder = "/";
    }
  }
  if (argc < 2 || !isCommandWord(argv[1])) {
    return -1;
  }
  const std::string name = argv[1];
  for (const Subcommand* command : allCommands()) {
    if (name == command->name) {
      return -1;
    }
  }
  const std::string program = findProgram(name);
  if (program.empty()) {
    return -1;
  }
  return execute(program, name, std::vector<std::string>(argv + 2, argv + argc));
}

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
