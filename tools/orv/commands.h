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

}  // namespace orvcli
