/*
 * Holds one static table of pointers to the subcommands; the span returned stays valid throughout
 * the run.
 */
#include "commands.h"

namespace orvcli {

std::span<const Subcommand* const> allCommands() {
  static const Subcommand* const kCommands[] = {
      &kExtractCommand,  &kMatchCommand,     &kVerifyCommand,
      &kIdentifyCommand, &kGalleryCommand,   &kInfoCommand,
      &kEvaluateCommand, &kCalibrateCommand, &kLearnWeightsCommand,
  };
  return kCommands;
}

}  // namespace orvcli
