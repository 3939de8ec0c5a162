/*
 * Builds the pieces of JSON output that need care with file names, which may be any bytes. A path
 * is stored as it is, and a strict UTF-8 check decides whether a hex copy goes beside it. Invalid
 * bytes stay in the document until it is turned into text, where they are replaced.
 */
#include "json.h"

namespace orvcli {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t utf8Length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length;
  unsigned minimum;
  if (lead < 0x80) {
    return 1;
  }
  // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF, so none of them
  // is a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) {
    return 0;
  }
  // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0x0F, leaving 2; the next
  // bytes make it 0x82 and then 0x20AC.
  unsigned code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      return 0;
    }
    code = code << 6 | (next & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800) and surrogates.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8Length(text, i);
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

void putPath(Json& object, const std::string& key, const std::string& path) {
  object[key] = path;
  if (!isValidUtf8(path)) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : path) {
      const auto byte = static_cast<unsigned char>(c);
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    object[key + "Hex"] = hex;
  }
}

Json fileObject(const std::string& path) {
  Json object = Json::object();
  putPath(object, "file", path);
  return object;
}

std::string jsonText(const Json& document) {
  // Without the replace handler, dump() would throw on a path that is not UTF-8.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace orvcli
