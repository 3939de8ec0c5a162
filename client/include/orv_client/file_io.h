// Reading inputs and writing outputs with every failure reported.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orv_client/safe_write.h"

namespace orvcli {

// Reads a regular file, or standard input for "-", whole. Folders, devices,
// FIFOs and sockets are refused without being opened for reading (so that
// nothing blocks), and so is anything longer than maxBytes. Returns an
// empty string on success, else the reason.
std::string readInputFile(const std::string& path, std::uint64_t maxBytes,
                          std::vector<std::uint8_t>& out);

// Writes `bytes` to `path` with orv::files::writeFileSafely: through a
// temporary file in the same folder, flushed and renamed, replacing only
// what the rules allow. Returns an empty string on success, else the reason.
std::string writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                                const orv::files::WriteRules& rules = {});

// Writes `text` to standard output. False once any write to it has failed.
bool writeStdout(const std::string& text);

// Flushes standard output; false (after reporting it) when something
// written to it was lost.
bool finishStdout();

}  // namespace orvcli
