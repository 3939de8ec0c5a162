// Minimal JSON text output.
#pragma once

#include <string>
#include <string_view>

namespace orvcli {

// `text` as a JSON string literal with its quotes. Bytes that are not valid
// UTF-8 (file names need not be) become U+FFFD.
std::string jsonString(std::string_view text);

}  // namespace orvcli
