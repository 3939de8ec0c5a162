// JSON output: one document per command, written through nlohmann-json.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvcli {

// Objects keep their keys in the order they were added, the documented one.
using Json = nlohmann::ordered_json;

bool isValidUtf8(std::string_view text);

// Sets object[key] to `path`. File names need not be UTF-8: when `path` is
// not, invalid bytes show as U+FFFD and object[key + "Hex"] holds every byte
// of the name in lower-case hex, so that it can be recovered.
void putPath(Json& object, const std::string& key, const std::string& path);

// {"file": path} (with "fileHex" when needed).
Json fileObject(const std::string& path);

// The document, indented by two spaces, with a final newline.
std::string jsonText(const Json& document);

}  // namespace orvcli
