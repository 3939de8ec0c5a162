#include "commands.h"

namespace orvcli {

std::span<const CommandSpec* const> allCommands() {
  static const CommandSpec* const kCommands[] = {
      &kExtractCommand,  &kMatchCommand,     &kVerifyCommand,
      &kIdentifyCommand, &kGalleryCommand,   &kInfoCommand,
      &kEvaluateCommand, &kCalibrateCommand, &kLearnWeightsCommand,
  };
  return kCommands;
}

}  // namespace orvcli
