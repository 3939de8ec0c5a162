#include "commands.h"

namespace orvcli {

std::span<const CommandSpec* const> allCommands() {
  static const CommandSpec* const kCommands[] = {
      &kExtractCommand, &kMatchCommand, &kVerifyCommand, &kIdentifyCommand, &kInfoCommand,
  };
  return kCommands;
}

}  // namespace orvcli
