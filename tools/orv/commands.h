// The subcommands. A new one is a source file defining its Subcommand and
// one line in commands.cc.
#pragma once

#include <span>

#include "cli.h"

namespace orvcli {

struct Subcommand {
  const char* name;
  const char* description;
  // Adds the subcommand's own arguments and options to `command`.
  void (*setup)(CLI::App& command, Options& options);
  // Runs it; returns the exit status.
  int (*run)(const Options& options);
  // Its status 1 is a decision (verify's reject), so that a failure after
  // it, such as lost output, must give 2.
  bool decides = false;
};

extern const Subcommand kExtractCommand;
extern const Subcommand kMatchCommand;
extern const Subcommand kVerifyCommand;
extern const Subcommand kIdentifyCommand;
extern const Subcommand kGalleryCommand;
extern const Subcommand kInfoCommand;
extern const Subcommand kEvaluateCommand;
extern const Subcommand kCalibrateCommand;
extern const Subcommand kLearnWeightsCommand;

// Every subcommand, in the order of the help.
std::span<const Subcommand* const> allCommands();

// orv NAME ARGS... for a NAME that is no subcommand here: runs the program
// orv-NAME in place of this process when one is found (next to this
// executable as argv[0] names it, else on PATH), or returns the exit
// status when it cannot be run; -1 (go on) for anything else, the
// subcommands included. Call it first: it also notes argv[0]'s folder for
// orv evaluate, orv calibrate and orv learn-weights.
int runOtherCommand(int argc, const char* const* argv);

}  // namespace orvcli
