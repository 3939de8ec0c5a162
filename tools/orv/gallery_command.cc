// orv gallery create|add|remove|list|info|search GALLERY ...: gallery files
// of liborv_gallery from the command line.
#include "gallery_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "commands.h"
#include "orv_client/file_io.h"
#include "orv_gallery.h"
#include "session.h"

namespace orvcli {

namespace {

// Creates, changes, lists and searches gallery files through the OrvGallery C interface. Parsing
// fills the shared args and stores the chosen action in it, and run then calls that action. The
// actions that change a file take its lock before opening or creating the gallery, edit it in
// memory, save it once and release the lock on return; those that just read take no lock. Adding
// and searching replace the configuration in the options with the one stored in the gallery, so
// that templates match it. The two functions at the end work without args, from their parameters
// alone.
struct GalleryCloser {
  void operator()(OrvGallery* g) const { OrvGalleryClose(g); }
};
using GalleryPtr = std::unique_ptr<OrvGallery, GalleryCloser>;

// The arguments of the gallery subcommands; one command line per process.
struct GalleryArgs {
  std::string file;
  std::vector<std::string> inputs;  // add: images or templates; search: probes
  std::vector<std::string> ids;     // remove
  std::string id;                   // add: one record of every input
  std::string idFrom = "name";      // add: records named by file name or by subject folder
  bool replace = false;             // add: re-enrol existing identifiers
  bool fuse = false;                // add: records of several templates get fused weights
  std::int32_t turns = 0;           // search: orientation steps tried either way
  std::int32_t moves = 0;           // search: grid steps tried either way, along x and y
  std::optional<std::int32_t> threshold;
  // The subcommand given; set while parsing, since the parser and its
  // subcommands are gone when the command runs.
  int (*run)(const Options&) = nullptr;
};
// setup binds options to these fields by address, so they must outlive the parser. runSearch also
// writes threshold, when a calibration supplies it.
GalleryArgs args;

// The values are matched by position, so their order must be that of the fields of
// OrvGalleryConfig; swapping two of the same type would still compile. commandConfig is the
// inverse, by name, and a new field belongs in both.
OrvGalleryConfig galleryConfig(const Configuration& c) {
  return {c.firstScale, c.scaleStep,   c.scaleCount, c.orientationCount,
          c.imageWidth, c.imageHeight, c.marginX,    c.marginY,
          c.stepX,      c.stepY};
}

Configuration commandConfig(const OrvGalleryConfig& g) {
  Configuration c;
  c.firstScale = g.firstScale;
  c.scaleStep = g.scaleStep;
  c.scaleCount = g.scaleCount;
  c.orientationCount = g.orientationCount;
  c.imageWidth = g.imageWidth;
  c.imageHeight = g.imageHeight;
  c.marginX = g.marginX;
  c.marginY = g.marginY;
  c.stepX = g.stepX;
  c.stepY = g.stepY;
  return c;
}

// The actions declare the lock before the gallery pointer. Locals are destroyed in reverse order,
// so the gallery is closed before the lock is released.
struct LockReleaser {
  void operator()(OrvGalleryLock* lock) const { OrvGalleryUnlockFile(lock); }
};
using LockPtr = std::unique_ptr<OrvGalleryLock, LockReleaser>;

// A status and, for a system error, its cause.
std::string statusText(std::int32_t status) {
  std::string text = OrvGalleryStatusText(status);
  // errno still has to be that of the failed call, so build this text before doing anything else
  // that may change it.
  if (status == ORV_GALLERY_E_IO) text += std::string(": ") + std::strerror(errno);
  return text;
}

// The lock of the file's writers, held from before it is read until after
// it is saved, so that concurrent changes follow one another and none is
// lost.  Another writer's turn is waited for, and said so.
LockPtr lockGallery(const std::string& path, const Options& options) {
  OrvGalleryLock* lock = nullptr;
  // The first attempt does not wait, so the note below appears just when another process really
  // holds the lock; the second attempt then blocks.
  std::int32_t status = OrvGalleryLockFile(path.c_str(), 0, &lock);
  if (status == ORV_GALLERY_E_BUSY) {
    reportNote(options, "waiting for another process to finish changing " + path);
    status = OrvGalleryLockFile(path.c_str(), 1, &lock);
  }
  // This case comes before the general one, so that EINVAL is reported as a path that is not a
  // file instead of as a locking failure.
  if (status != ORV_GALLERY_OK && errno == EINVAL) {
    reportError(path, OrvGalleryStatusText(ORV_GALLERY_E_NOT_FILE));
    return nullptr;
  }
  if (status != ORV_GALLERY_OK) {
    reportError(path, "cannot lock the gallery file: " + statusText(status));
    return nullptr;
  }
  return LockPtr(lock);
}

// Reports the error itself, so callers just test for null. Every call here passes a null expected
// configuration and reads the gallery's own one afterwards.
GalleryPtr openGallery(const std::string& path, const OrvGalleryConfig* expected) {
  OrvGallery* g = nullptr;
  const std::int32_t status = OrvGalleryOpen(path.c_str(), expected, &g);
  if (status != ORV_GALLERY_OK) {
    reportError(path, statusText(status));
    return nullptr;
  }
  return GalleryPtr(g);
}

bool saveGallery(OrvGallery* g, const std::string& path) {
  const std::int32_t status = OrvGallerySave(g, path.c_str());
  if (status != ORV_GALLERY_OK) {
    reportError(path, statusText(status) + "; the old file is unchanged");
    return false;
  }
  return true;
}

OrvGalleryInfo describeGallery(const OrvGallery* g) {
  OrvGalleryInfo info{};
  OrvGalleryDescribe(g, &info);
  return info;
}

std::string fingerprintText(std::uint64_t fingerprint) {
  // A 64-bit value takes at most 16 hexadecimal digits, and one byte is for the terminator. Zero
  // padding keeps the length fixed: 255 becomes 00000000000000ff.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, fingerprint);
  return text;
}

int runCreate(const Options& options) {
  const LockPtr lock = lockGallery(args.file, options);
  if (lock == nullptr) return kExitFailed;
  struct stat existing {};
  // The test is made under the lock, so two concurrent creates cannot both find the path free.
  // lstat also sees a symbolic link whose target is missing, which therefore counts as existing.
  if (::lstat(args.file.c_str(), &existing) == 0) {
    reportError(args.file, "exists; remove it first, or enrol into it with 'orv gallery add'");
    return kExitFailed;
  }
  const OrvGalleryConfig config = galleryConfig(options.config);
  OrvGallery* raw = nullptr;
  const std::int32_t status = OrvGalleryCreate(&config, &raw);
  // Ownership is taken before the status is tested, so no return path leaks the gallery; a null
  // pointer is not passed to the closer.
  GalleryPtr g(raw);
  if (status != ORV_GALLERY_OK) {
    // The configuration comes from the command line, so a refusal here is a usage error, whereas a
    // failed save gives kExitFailed.
    reportError(std::string(OrvGalleryStatusText(status)) + " (" + describe(options.config) + ")");
    return kExitUsage;
  }
  if (!saveGallery(g.get(), args.file)) return kExitFailed;
  if (options.json) {
    Json document = Json::object();
    putPath(document, "gallery", args.file);
    document["records"] = 0;
    writeJson(document);
  }
  reportNote(options, "created " + args.file + " for " + describe(options.config));
  return kExitOk;
}

// Loads all inputs, groups them into records, adds the records in memory and saves once. A refused
// record does not hold back the others: they are saved, and the exit status is still kExitFailed.
int runAdd(const Options& baseOptions) {
  const LockPtr lock = lockGallery(args.file, baseOptions);
  if (lock == nullptr) return kExitFailed;
  GalleryPtr g = openGallery(args.file, nullptr);
  if (g == nullptr) return kExitFailed;
  // The gallery's configuration, whatever the options say.
  Options options = baseOptions;
  options.config = commandConfig(describeGallery(g.get()).config);
  std::unique_ptr<Extractor> extractor = openExtractor(options, true);
  if (extractor == nullptr) return kExitUsage;
  std::vector<InputFile> walked;
  bool failed = !expandArguments(options, args.inputs, InputKinds::kImagesAndTemplates, walked);
  std::vector<std::string> files;
  // files keeps the order of walked, because the loop below pairs inputs[i] with walked[i].folder.
  // Filtering one list without the other would name records after the wrong folder.
  for (const InputFile& file : walked) files.push_back(file.path);
  const std::vector<LoadedInput> inputs = loadInputs(files, *extractor, options);

  // One record per identifier, in the order of their first input: --id
  // gives one for all, --id-from folder one per subject folder.
  struct Enrolment {
    std::string id;
    // These point into the vector inputs, which must stay alive and unchanged until the JSON is
    // written.
    std::vector<const LoadedInput*> inputs;
    std::string error;
  };
  std::vector<Enrolment> enrolments;
  std::map<std::string, std::size_t> recordOf;
  // A record of several captures (--id, --id-from folder) is enrolled with
  // all of them or not at all.
  const bool byFolder = args.id.empty() && args.idFrom == "folder";
  const bool gathered = byFolder || !args.id.empty();
  std::set<std::string> incomplete;
  // With --id all inputs belong to one record, so an argument that could not be expanded already
  // makes that record incomplete.
  if (failed && !args.id.empty()) incomplete.insert(args.id);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const LoadedInput& in = inputs[i];
    const std::string id = !args.id.empty() ? args.id
                           : byFolder       ? walked[i].folder
                                            : fileStem(in.path);
    if (!in.ok()) {
      failed = true;
      // The identifier is only noted here, since good captures of the same record may have been
      // gathered already or may still follow.
      if (gathered) incomplete.insert(id);
      continue;
    }
    if (byFolder && id.empty()) {
      reportError(in.path, "no folder to name the record by (--id names it)");
      failed = true;
      continue;
    }
    // The map holds the index of a record's first enrolment, and size() is that index because the
    // push follows. With --id-from folder, s1/a.png and s1/b.png share one entry. When records are
    // named by file, a/1.png and b/1.png make two entries called 1, and the second is refused as
    // existing, or replaces the first with --replace.
    const auto [at, fresh] = recordOf.emplace(id, enrolments.size());
    if (fresh || !gathered) {
      enrolments.push_back({id, {&in}, {}});
    } else {
      enrolments[at->second].inputs.push_back(&in);
    }
  }
  // The set yields one message per record, however many of its captures failed.
  for (const std::string& id : incomplete) {
    reportError("record '" + printable(id) +
                "' not enrolled: not all of its captures could be read");
  }
  // Erasing shifts the elements, so the indices in recordOf no longer hold from here on; nothing
  // below uses them.
  std::erase_if(enrolments, [&](const Enrolment& e) { return incomplete.count(e.id) != 0; });
  const std::size_t bytes = static_cast<std::size_t>(extractor->templateBytes());
  std::size_t enrolled = 0;
  // Room for every record at once; only a hint, so its failure is ignored.
  std::int64_t templateTotal = 0;
  for (const Enrolment& e : enrolments) templateTotal += static_cast<std::int64_t>(e.inputs.size());
  OrvGalleryReserve(g.get(), static_cast<std::int64_t>(enrolments.size()), templateTotal);
  for (Enrolment& e : enrolments) {
    // The captures of a record are laid end to end, as the gallery calls expect, and their number
    // follows from the total length.
    std::vector<std::uint8_t> templates;
    for (const LoadedInput* in : e.inputs) {
      templates.insert(templates.end(), in->bytes.begin(), in->bytes.end());
    }
    const auto count = static_cast<std::int32_t>(templates.size() / bytes);
    std::vector<std::int32_t> fused;
    // Fusing measures how stable words are across captures, so a single capture gets none. There
    // is one 32-bit weight per four template bytes: a 1024-byte template would need 256.
    if (args.fuse && count > 1) {
      fused.resize(bytes / 4);
      OrvGalleryFuseWeights(templates.data(), count, static_cast<std::int32_t>(bytes), nullptr,
                            fused.data());
    }
    const std::int32_t* weights = fused.empty() ? nullptr : fused.data();
    // Adding is tried first and replacing follows just on a clash, so one --replace run takes new
    // and known identifiers alike.
    std::int32_t status = OrvGalleryAdd(g.get(), e.id.c_str(), templates.data(), count, weights);
    if (status == ORV_GALLERY_E_EXISTS && args.replace) {
      status = OrvGalleryReplace(g.get(), e.id.c_str(), templates.data(), count, weights);
    }
    if (status != ORV_GALLERY_OK) {
      // The identifier comes from the user or from a file or folder name, so an argument error is
      // explained by the rules for identifiers.
      e.error = status == ORV_GALLERY_E_EXISTS ? "is already enrolled (--replace enrols it again)"
                : status == ORV_GALLERY_E_ARGUMENT
                    ? "is not an identifier (1 to 255 bytes of UTF-8 without control characters)"
                    : std::string(OrvGalleryStatusText(status));
      reportError(e.inputs.front()->path, "record '" + printable(e.id) + "' " + e.error);
      failed = true;
    } else {
      ++enrolled;
    }
  }
  // With nothing enrolled the file is not rewritten. A failed save returns before the JSON, which
  // thus never lists records that did not reach the file.
  if (enrolled > 0 && !saveGallery(g.get(), args.file)) return kExitFailed;

  if (options.json) {
    Json document = Json::object();
    putPath(document, "gallery", args.file);
    Json list = Json::array();
    for (const Enrolment& e : enrolments) {
      if (!e.error.empty()) continue;
      Json entry = Json::object();
      entry["id"] = e.id;
      Json sources = Json::array();
      for (const LoadedInput* in : e.inputs) sources.push_back(fileObject(in->path));
      entry["templates"] = std::move(sources);
      list.push_back(std::move(entry));
    }
    document["enrolled"] = std::move(list);
    // Inputs that could not be loaded come first, then the records the gallery refused, each under
    // its first capture's path.
    Json refused = failuresJson(inputs);
    for (const Enrolment& e : enrolments) {
      if (e.error.empty()) continue;
      Json entry = fileObject(e.inputs.front()->path);
      entry["error"] = "record '" + e.id + "' " + e.error;
      refused.push_back(std::move(entry));
    }
    document["failed"] = std::move(refused);
    document["records"] = OrvGalleryCount(g.get());
    writeJson(document);
  }
  reportNote(options, "enrolled " + std::to_string(enrolled) + " records; " + args.file +
                          " holds " + std::to_string(OrvGalleryCount(g.get())));
  return failed ? kExitFailed : kExitOk;
}

// Each identifier is tried in turn, and an unknown one is reported without stopping the rest. The
// removals reach the file in the single save below.
int runRemove(const Options& options) {
  const LockPtr lock = lockGallery(args.file, options);
  if (lock == nullptr) return kExitFailed;
  GalleryPtr g = openGallery(args.file, nullptr);
  if (g == nullptr) return kExitFailed;
  bool failed = false;
  Json removed = Json::array();
  for (const std::string& id : args.ids) {
    const std::int32_t status = OrvGalleryRemove(g.get(), id.c_str());
    if (status != ORV_GALLERY_OK) {
      reportError("'" + printable(id) + "'", OrvGalleryStatusText(status));
      failed = true;
    } else {
      removed.push_back(id);
    }
  }
  // The JSON list doubles as the record of whether anything changed: while it is empty, the file
  // is left as it was.
  if (!removed.empty() && !saveGallery(g.get(), args.file)) return kExitFailed;
  if (options.json) {
    Json document = Json::object();
    putPath(document, "gallery", args.file);
    document["removed"] = std::move(removed);
    document["records"] = OrvGalleryCount(g.get());
    writeJson(document);
  }
  return failed ? kExitFailed : kExitOk;
}

int runList(const Options& options) {
  GalleryPtr g = openGallery(args.file, nullptr);
  if (g == nullptr) return kExitFailed;
  Json list = Json::array();
  std::string text = "position  templates  weights  id\n";
  char id[ORV_GALLERY_MAX_ID_BYTES + 1];
  std::int32_t templates = 0;
  std::int32_t weights = 0;
  // The loop needs no record count: it ends at the first position for which the call does not
  // return OK. Each successful call overwrites id, templates and weights.
  for (std::int64_t i = 0; OrvGalleryRecord(g.get(), i, id, &templates, &weights) == ORV_GALLERY_OK;
       ++i) {
    Json entry = Json::object();
    entry["position"] = i;
    entry["id"] = id;
    entry["templates"] = templates;
    entry["weights"] = weights != 0;
    list.push_back(std::move(entry));
    // Just the fixed columns are formatted here, 30 characters at their usual widths. The
    // identifier can be far longer than this buffer, so it is appended as a string.
    char line[64];
    std::snprintf(line, sizeof line, "%8" PRId64 "  %9d  %-7s  ", i, static_cast<int>(templates),
                  weights != 0 ? "own" : "search");
    text += line + printable(id) + "\n";
  }
  if (options.json) {
    Json document = Json::object();
    putPath(document, "gallery", args.file);
    document["records"] = std::move(list);
    writeJson(document);
  } else if (!list.empty()) {
    // An empty gallery prints nothing in text mode, not even the heading, while the JSON form
    // gives an empty list.
    writeStdout(text);
  }
  return kExitOk;
}

// Needs neither an extractor nor configuration options, because everything shown is read from the
// gallery.
int runInfo(const Options& options) {
  GalleryPtr g = openGallery(args.file, nullptr);
  if (g == nullptr) return kExitFailed;
  const OrvGalleryInfo info = describeGallery(g.get());
  const Configuration config = commandConfig(info.config);
  if (options.json) {
    Json document = Json::object();
    putPath(document, "gallery", args.file);
    document["configuration"] = describe(config);
    document["templateBytes"] = info.templateBytes;
    document["records"] = info.recordCount;
    document["templates"] = info.templateCount;
    // Written as text, since JSON readers that keep numbers as doubles would lose bits of a 64-bit
    // value.
    document["fingerprint"] = fingerprintText(info.fingerprint);
    writeJson(document);
  } else {
    writeStdout("configuration  " + describe(config) + "\ntemplate bytes " +
                std::to_string(info.templateBytes) + "\nrecords        " +
                std::to_string(info.recordCount) + "\ntemplates      " +
                std::to_string(info.templateCount) + "\nfingerprint    " +
                fingerprintText(info.fingerprint) + "\n");
  }
  return kExitOk;
}

// The variants --turns and --moves search, as a calibration records them.
Tolerance searchedVariants() {
  Tolerance t;
  // Two turns give -2, -1, 0, 1, 2, so the unchanged probe is among the variants. The second
  // condition keeps the list empty for 0, where the range alone would yield a lone 0.
  for (std::int32_t v = -args.turns; v <= args.turns && args.turns > 0; ++v) t.turns.push_back(v);
  for (std::int32_t v = -args.moves; v <= args.moves && args.moves > 0; ++v) t.moves.push_back(v);
  return t;
}

// Settles the configuration, scoring and threshold before any probe is loaded, so a usage error
// costs no extraction. It then searches and prints the ranking for each probe in input order.
int runSearch(const Options& baseOptions) {
  GalleryPtr g = openGallery(args.file, nullptr);
  if (g == nullptr) return kExitFailed;
  Options options = baseOptions;
  options.config = commandConfig(describeGallery(g.get()).config);
  std::unique_ptr<Extractor> extractor = openExtractor(options, true);
  const Tolerance searched = searchedVariants();
  ScoreSettings settings;
  Calibration calibration;
  // Stays null without --fmr; the code below tests it to tell a calibrated threshold from one that
  // was typed.
  const CalibrationRow* row = nullptr;
  // The extractor is tested first because both alternatives dereference it.
  if (extractor == nullptr ||
      !(options.fmr ? openCalibratedScoring(options, *extractor, settings, calibration, row,
                                            searched, false)
                    : openScoring(options, *extractor, settings))) {
    return kExitUsage;
  }
  // This must precede the assignment below, after which a calibrated threshold looks the same as
  // one given with --threshold.
  if (row != nullptr && args.threshold.has_value()) {
    reportError("--fmr and --threshold both set the threshold: give one");
    return kExitUsage;
  }
  if (row != nullptr) args.threshold = row->threshold;
  // A typed threshold is checked against the score scale in use; one from a calibration row skips
  // this check.
  if (row == nullptr && args.threshold &&
      !checkThresholdOption(*extractor, settings, *args.threshold)) {
    return kExitUsage;
  }
  if (std::string why = checkStructureSteps(searched, *extractor); !why.empty()) {
    reportError(why);
    return kExitUsage;
  }
  std::vector<std::string> files;
  bool failed = !expandArguments(options, args.inputs, InputKinds::kImagesAndTemplates, files);
  const std::vector<LoadedInput> inputs = loadInputs(files, *extractor, options);
  // probes and batch grow together and skip failed inputs, so the template of probe p starts at
  // byte p times the template size.
  std::vector<const LoadedInput*> probes;
  std::vector<std::uint8_t> batch;
  for (const LoadedInput& in : inputs) {
    if (!in.ok()) {
      failed = true;
      continue;
    }
    probes.push_back(&in);
    batch.insert(batch.end(), in.bytes.begin(), in.bytes.end());
  }
  const std::int32_t k = options.top;
  // Every probe owns k consecutive slots, of which the first found[p] are filled. With k = 10, the
  // matches of probe 2 start at slot 20.
  std::vector<OrvGalleryMatch> results(probes.size() * static_cast<std::size_t>(k));
  std::vector<std::int32_t> found(probes.size(), 0);
  if (!probes.empty()) {
    OrvGallerySearchOptions search{};
    // The search options hold a pointer to the weights, not a copy, so settings must outlive the
    // calls.
    search.wordWeights = settings.weights.data();
    search.scoreScale = settings.scale;
    search.scoreOffset = settings.offset;
    search.useThreshold = args.threshold.has_value() ? 1 : 0;
    search.threshold = args.threshold.value_or(0);
    search.threadCount = static_cast<std::int32_t>(options.jobs);
    std::int32_t status = ORV_GALLERY_OK;
    // Without variants all probes go through one batch call, and the loop below does not run. With
    // variants, each probe is expanded and searched by itself.
    if (args.turns == 0 && args.moves == 0) {
      status =
          OrvGallerySearchBatch(g.get(), batch.data(), static_cast<std::int32_t>(probes.size()),
                                &search, k, results.data(), found.data());
    }
    const std::size_t bytes = static_cast<std::size_t>(extractor->templateBytes());
    for (std::size_t p = 0; p < probes.size() && (args.turns != 0 || args.moves != 0); ++p) {
      std::vector<std::uint8_t> variants;
      const std::string why = probeVariants(
          *extractor, searched, std::span<const std::uint8_t>(batch).subspan(p * bytes, bytes),
          nullptr, options.jobs, variants);
      if (!why.empty()) {
        reportError(args.file, why);
        return kExitFailed;
      }
      // The variants of one probe are searched together into that probe's own slots, so the output
      // code below reads the same layout as after a batch search.
      status = OrvGallerySearchVariants(
          g.get(), variants.data(), static_cast<std::int32_t>(variants.size() / bytes), &search, k,
          results.data() + p * static_cast<std::size_t>(k), &found[p], nullptr);
      if (status != ORV_GALLERY_OK) break;
    }
    // Checks both ways of searching: the batch call's status, or that of the variant search that
    // broke off the loop.
    if (status != ORV_GALLERY_OK) {
      reportError(args.file, OrvGalleryStatusText(status));
      return kExitFailed;
    }
  }
  if (options.json) {
    Json document = Json::object();
    putPath(document, "gallery", args.file);
    Json list = Json::array();
    for (std::size_t p = 0; p < probes.size(); ++p) {
      Json entry = fileObject(probes[p]->path);
      Json ranking = Json::array();
      for (std::int32_t r = 0; r < found[p]; ++r) {
        const OrvGalleryMatch& m =
            results[p * static_cast<std::size_t>(k) + static_cast<std::size_t>(r)];
        Json hit = Json::object();
        hit["rank"] = r + 1;
        hit["score"] = m.score;
        hit["id"] = m.id;
        hit["template"] = m.templateIndex;
        ranking.push_back(std::move(hit));
      }
      entry["ranking"] = std::move(ranking);
      list.push_back(std::move(entry));
    }
    document["probes"] = std::move(list);
    document["failed"] = failuresJson(inputs);
    if (row != nullptr) putCalibration(document, calibration, *row);
    putScale(document, *extractor, settings);
    writeJson(document);
  } else {
    std::string text;
    const std::string scale = scaleLine(*extractor, settings);
    // The heading states the calibrated threshold together with the scale, or the scale alone, so
    // that the scores below can be interpreted.
    text += row != nullptr ? describeThreshold(calibration, *row, scale) + "\n" : scale + "\n";
    for (std::size_t p = 0; p < probes.size(); ++p) {
      text += "probe " + probes[p]->path + "\n";
      if (found[p] == 0) text += "  no record";
      // Completes the line begun above: with a threshold, records may exist but score too low, so
      // the message says so.
      if (found[p] == 0) text += args.threshold ? " at or above the threshold\n" : "\n";
      for (std::int32_t r = 0; r < found[p]; ++r) {
        const OrvGalleryMatch& m =
            results[p * static_cast<std::size_t>(k) + static_cast<std::size_t>(r)];
        char prefix[48];
        std::snprintf(prefix, sizeof prefix, "%4d  %5d  ", static_cast<int>(r + 1),
                      static_cast<int>(m.score));
        text += prefix + printable(m.id) + "\n";
      }
    }
    writeStdout(text);
  }
  return failed ? kExitFailed : kExitOk;
}

// Binds the options to args and o by reference; both must still exist when the parsed action runs.
void setup(CLI::App& command, Options& o) {
  command.require_subcommand(1);
  CLI::App* create =
      command.add_subcommand("create", "Create an empty gallery file for a configuration");
  CLI::App* add = command.add_subcommand(
      "add",
      "Enrol images or template files (folders walked recursively): one record each, "
      "named by the file name without its extension, one per subject folder with "
      "--id-from folder, or all as one record with --id");
  CLI::App* remove = command.add_subcommand("remove", "Remove records by identifier");
  CLI::App* list = command.add_subcommand("list", "The records in enrolment order");
  CLI::App* info =
      command.add_subcommand("info", "Configuration, counts and extractor fingerprint");
  CLI::App* search = command.add_subcommand(
      "search", "The best records for each probe (images or templates, folders walked)");
  const std::pair<CLI::App*, int (*)(const Options&)> actions[] = {
      {create, runCreate}, {add, runAdd},   {remove, runRemove},
      {list, runList},     {info, runInfo}, {search, runSearch}};
  for (const auto& [sub, action] : actions) {
    // Positional arguments are filled in the order they are added, so the gallery has to come
    // before the inputs, ids and probes added further down.
    sub->add_option("gallery", args.file, "Gallery file")->required();
    // The action is copied into the callback, which runs during parsing, after this loop's
    // variables are gone.
    sub->parse_complete_callback([action = action] { args.run = action; });
  }
  add->add_option("inputs", args.inputs, "Images or template files, and folders of them")
      ->required();
  // runAdd takes an empty identifier to mean that --id was not given, so an explicit empty value
  // is refused here instead of falling back to file names.
  CLI::Option* id =
      add->add_option("--id", args.id, "Enrol every input as the templates of this one record")
          ->check([](const std::string& value) {
            return value.empty() ? std::string("an identifier has 1 to 255 bytes") : std::string();
          });
  add->add_option("--id-from", args.idFrom,
                  "Name records by the file name without its extension (name), or by the "
                  "folder right below a walked folder that holds the file, all the captures "
                  "in one folder making one record (folder; a file named directly: its own "
                  "folder)")
      ->check(CLI::IsMember({"name", "folder"}))
      ->capture_default_str()
      ->excludes(id);
  add->add_flag("--replace", args.replace, "Enrol existing identifiers again");
  add->add_flag("--fuse", args.fuse,
                "Give a record of several captures word weights fused from how stable each "
                "word is across them");
  search
      ->add_option("--turns", args.turns,
                   "Also try the probe turned by 1 to N orientation steps either way "
                   "(180/orientations degrees each), keeping each record's best score")
      ->capture_default_str();
  checkWholeNumber(*search, "--turns", 0);
  search
      ->add_option("--moves", args.moves,
                   "Also try the probe's points moved by 1 to N grid steps along x and y")
      ->capture_default_str();
  checkWholeNumber(*search, "--moves", 0);
  remove->add_option("ids", args.ids, "Record identifiers")->required();
  search->add_option("probes", args.inputs, "Images or template files, and folders of them")
      ->required();
  search->add_option("-k,--top", o.top, "Best records shown per probe")->capture_default_str();
  // At least 1, because this number sizes the result slots of each probe.
  checkWholeNumber(*search, "--top", 1);
  // Bound to an optional, so that leaving the option out differs from a threshold of 0.
  search->add_option("--threshold", args.threshold,
                     "Only records scoring at least this (open-set search), on the scale of "
                     "the score options (by default agreeing bits, 0 ... 10368)");
  // These two turn images into templates, so they take the input and job options; the others never
  // open an image.
  for (CLI::App* sub : {add, search}) {
    addInputOptions(*sub, o);
    addJobsOption(*sub, o);
  }
  addScoreOptions(*search, o);
  addCalibrationOptions(*search, o);
  // Just create takes the configuration options. The other subcommands get the two output flags
  // alone, since their configuration is stored in the gallery.
  addCommon(*create, o);
  for (CLI::App* sub : {add, remove, list, info, search}) {
    sub->add_flag("--json", o.json, "Print JSON instead of text");
    sub->add_flag("-q,--quiet", o.quiet, "Only errors on standard error: no progress or notes");
  }
}

// require_subcommand makes parsing fail without a subcommand, so the pointer is set by the time
// this is called.
int run(const Options& options) { return args.run(options); }

}  // namespace

// Recognises a gallery by its first eight bytes, not by its name. A path that cannot be opened, is
// not a regular file or is shorter than that gives false.
bool isGalleryFile(const std::string& path) {
  // Without blocking: a FIFO is no gallery, and is refused as an input.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  char magic[8] = {};
  // The type is checked on the open descriptor, so it is that of the very file being read, and
  // before the read, so nothing is consumed from a pipe.
  const bool gallery = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       ::read(fd, magic, sizeof magic) == sizeof magic &&
                       std::memcmp(magic, "ORVGALRY", 8) == 0;
  ::close(fd);
  return gallery;
}

// Returns an empty string on success and the error text otherwise. Hits are appended, so the
// caller decides whether hits starts empty. top must not be negative, as it sizes the result
// vector.
std::string searchGalleryFile(const std::string& path, const Extractor& extractor,
                              const ScoreSettings& settings, std::span<const std::uint8_t> probe,
                              int top, std::vector<GalleryHit>& hits) {
  // The extractor's configuration is handed to the open call, so that a gallery made for another
  // one can be refused before any scores are computed.
  const OrvGalleryConfig expected = galleryConfig(extractor.config());
  OrvGallery* raw = nullptr;
  const std::int32_t opened = OrvGalleryOpen(path.c_str(), &expected, &raw);
  GalleryPtr g(raw);
  if (opened != ORV_GALLERY_OK) return OrvGalleryStatusText(opened);
  // Zero initialisation leaves useThreshold off, so the best records are returned whatever their
  // scores.
  OrvGallerySearchOptions search{};
  search.wordWeights = settings.weights.data();
  search.scoreScale = settings.scale;
  search.scoreOffset = settings.offset;
  std::vector<OrvGalleryMatch> results(static_cast<std::size_t>(top));
  std::int32_t found = 0;
  // probe holds one or more variants laid end to end: 5120 bytes with 1024-byte templates are
  // five.
  const auto variants =
      static_cast<std::int32_t>(probe.size() / static_cast<std::size_t>(extractor.templateBytes()));
  const std::int32_t status = OrvGallerySearchVariants(g.get(), probe.data(), variants, &search,
                                                       top, results.data(), &found, nullptr);
  if (status != ORV_GALLERY_OK) return OrvGalleryStatusText(status);
  // Entries from found onwards were not filled by the search, so the loop stops there instead of
  // at top.
  for (std::int32_t i = 0; i < found; ++i) {
    const OrvGalleryMatch& m = results[static_cast<std::size_t>(i)];
    hits.push_back({m.id, m.score, m.templateIndex, m.agreement, m.weightSum});
  }
  return {};
}

const Subcommand kGalleryCommand = {
    "gallery", "Gallery files: create, add, remove, list, info and search", setup, run};

}  // namespace orvcli
