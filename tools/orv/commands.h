// The subcommands. A new one is a source file defining its CommandSpec and
// one line in commands.cc.
#pragma once

#include <span>

#include "cli.h"

namespace orvcli {

struct CommandSpec {
  const char* name;
  const char* description;
  // Adds the subcommand's own arguments and options to `command`.
  void (*setup)(CLI::App& command, Options& options);
  // Runs it; returns the exit status.
  int (*run)(const Options& options);
};

extern const CommandSpec kExtractCommand;
extern const CommandSpec kMatchCommand;
extern const CommandSpec kVerifyCommand;
extern const CommandSpec kIdentifyCommand;
extern const CommandSpec kGalleryCommand;
extern const CommandSpec kInfoCommand;
extern const CommandSpec kEvaluateCommand;
extern const CommandSpec kCalibrateCommand;
extern const CommandSpec kLearnWeightsCommand;

// Every subcommand, in the order of the help.
std::span<const CommandSpec* const> allCommands();

}  // namespace orvcli
