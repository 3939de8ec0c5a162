// The files that command-line arguments name: one folder walk, with one
// rule for the files in a folder that are not inputs, for every command and
// the Python package.
#pragma once

#include <string>
#include <vector>

namespace orvcli {

// What a command reads from the folders it walks.
enum class InputKinds {
  kImages,                       // images only (extraction, evaluation)
  kImagesAndTemplates,           // images and template files (scoring, enrolment)
  kImagesTemplatesAndGalleries,  // and gallery files (identification)
};

// Whether a file found in a folder is an input by its name: an image suffix
// (.png .jpg .jpeg .pgm .ppm .pnm, any case); with templates .orv, and
// .bin when `raw`; with galleries .orvg. Names beginning with '.' never are.
bool isInputName(const std::string& name, InputKinds kinds, bool raw);

struct InputFile {
  std::string path;
  // The name of the folder right below the walked argument that holds the
  // file (a subject folder); for a file directly in the walked folder, that
  // folder's name; for a file named as an argument, its own folder's name.
  // Empty when there is none (standard input, the root folder).
  std::string folder;
};

struct InputWalk {
  std::vector<InputFile> files;
  std::vector<std::string> skipped;  // files in walked folders that are not inputs by name
  std::vector<std::string> errors;   // "FOLDER: cannot list the folder: REASON"
};

// Arguments that are not folders (and "-") are taken as given, whatever
// their name. A folder is walked recursively: entries whose name begins
// with '.' (hidden files and folders) are passed over, regular files that
// are inputs by name are taken, sorted by path byte by byte, and the other
// regular files go to `skipped`.
InputWalk walkInputs(const std::vector<std::string>& args, InputKinds kinds, bool raw);

// The record name of a file by its file name: without folders and without
// its last extension ("a/b.c.png" -> "b.c").
std::string fileStem(const std::string& path);

// The one-line note about skipped files: how many, and the first few.
std::string skippedNote(const std::vector<std::string>& skipped, InputKinds kinds);

}  // namespace orvcli
