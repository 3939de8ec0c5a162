/*
 * Turns a list of arguments into a list of input files and holds the name rules for it. walkInputs
 * takes a plain argument as it stands and walks a folder recursively, letting isInputName choose
 * among the files found there. Listed files other than "-" carry a folder's name as their subject.
 * Refused names and folders that cannot be listed are collected apart, and skippedNote can put the
 * former into one line for the user.
 */
#include "orv_client/input_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace orvcli {

namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 6> kImageSuffixes = {".png", ".jpg", ".jpeg",
                                                       ".pgm", ".ppm", ".pnm"};

std::string lowerSuffix(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  // A leading dot marks a hidden name, not a suffix: ".png" has none.
  if (dot == std::string::npos || dot == 0) return {};
  std::string suffix = name.substr(dot);
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return suffix;
}

// The last name of a folder's path, "." and ".." resolved against the
// current folder ("" for the root).
std::string folderName(const fs::path& folder) {
  std::error_code ec;
  fs::path whole = fs::absolute(folder.empty() ? fs::path(".") : folder, ec).lexically_normal();
  // A trailing slash or a final "." leaves an empty last name: "photos/" must step up to "photos"
  // before its name can be read.
  if (!whole.has_filename()) whole = whole.parent_path();
  return whole == whole.root_path() ? std::string() : whole.filename().string();
}

}  // namespace

bool isInputName(const std::string& name, InputKinds kinds, bool raw) {
  if (name.empty() || name.front() == '.') return false;
  const std::string suffix = lowerSuffix(name);
  if (std::find(kImageSuffixes.begin(), kImageSuffixes.end(), suffix) != kImageSuffixes.end()) {
    return true;
  }
  if (kinds == InputKinds::kImages) return false;
  if (suffix == ".orv" || (raw && suffix == ".bin")) return true;
  return kinds == InputKinds::kImagesTemplatesAndGalleries && suffix == ".orvg";
}

InputWalk walkInputs(const std::vector<std::string>& args, InputKinds kinds, bool raw) {
  InputWalk walk;
  for (const std::string& arg : args) {
    std::error_code ec;
    if (arg == "-") {
      walk.files.push_back({arg, {}});
      continue;
    }
    // Anything that is not a folder is listed without a look at its name, even if it does not
    // exist; the name rules hold only for files found by walking.
    if (!fs::is_directory(arg, ec)) {
      walk.files.push_back({arg, folderName(fs::path(arg).parent_path())});
      continue;
    }
    std::vector<InputFile> found;
    std::vector<std::string> skipped;
    const fs::path root(arg);
    const std::string rootName = folderName(root);
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code typeError;
      if (name.front() == '.') {
        // Skipping the entry alone would still descend into a hidden folder, so the recursion is
        // cancelled as well.
        if (it->is_directory(typeError)) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(typeError)) continue;
      if (!isInputName(name, kinds, raw)) {
        skipped.push_back(it->path().string());
        continue;
      }
      // The first step below the walked folder names the subject, when the
      // file lies deeper than the folder itself.
      const fs::path relative = it->path().lexically_relative(root);
      // Walking "photos", the file photos/ann/day1/1.png gets the subject "ann", and photos/1.png
      // gets "photos".
      const auto first = relative.begin();
      const bool nested = first != relative.end() && std::next(first) != relative.end();
      found.push_back({it->path().string(), nested ? first->string() : rootName});
    }
    // An error ends the walk early, so what was found in this folder is dropped rather than passed
    // on as if complete; the other arguments still count.
    if (ec) {
      walk.errors.push_back(arg + ": cannot list the folder: " + ec.message());
      continue;
    }
    // The system lists folders in no fixed order. Sorting each folder by itself makes the result
    // repeatable and keeps the order of the arguments.
    std::sort(found.begin(), found.end(),
              [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
    std::sort(skipped.begin(), skipped.end());
    walk.files.insert(walk.files.end(), found.begin(), found.end());
    walk.skipped.insert(walk.skipped.end(), skipped.begin(), skipped.end());
  }
  return walk;
}

std::string fileStem(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  // Only the last suffix goes: "a/b.tar.gz" gives "b.tar", while ".hidden" stays whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string skippedNote(const std::vector<std::string>& skipped, InputKinds kinds) {
  if (skipped.empty()) return {};
  constexpr std::size_t kShown = 3;
  std::string text = "skipped " + std::to_string(skipped.size()) +
                     (skipped.size() == 1 ? " file" : " files") + " not named as an image" +
                     (kinds == InputKinds::kImages               ? ""
                      : kinds == InputKinds::kImagesAndTemplates ? " or template"
                                                                 : ", template or gallery") +
                     " (";
  for (std::size_t i = 0; i < skipped.size() && i < kShown; ++i) {
    text += (i ? ", " : "") + skipped[i];
  }
  return text + (skipped.size() > kShown ? ", ...)" : ")");
}

}  // namespace orvcli
