// orv identify PROBE GALLERY...: the gallery ranked by score with the probe.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "gallery_command.h"
#include "orv_client/file_io.h"
#include "session.h"

namespace orvcli {

namespace {

// Positionals are filled in the order they are added, so the first argument becomes the probe and
// the rest the gallery.
void setup(CLI::App& command, Options& o) {
  command.add_option("probe", o.probe, "Image or template to look up ('-': standard input)")
      ->required();
  command
      .add_option("gallery", o.gallery,
                  "Template files (or images), gallery files, and folders of them, walked "
                  "recursively")
      ->required();
  command.add_option("-k,--top", o.top, "Best matches shown")->capture_default_str();
  // The cut in run casts this count to size_t, where a negative value would turn huge and let the
  // whole ranking through.
  checkWholeNumber(command, "--top", 1);
  addInputOptions(command, o);
  addJobsOption(command, o);
  addScoreOptions(command, o);
  addCalibrationOptions(command, o);
  addToleranceOptions(command, o.tolerance);
  addCommon(command, o);
}

// ", N gallery files" and how many of them could not be searched.
std::string galleryNote(const std::vector<LoadedInput>& galleries) {
  // Three galleries of which one holds an error give ", 3 gallery files (1 refused)".
  const auto refused = std::count_if(galleries.begin(), galleries.end(),
                                     [](const LoadedInput& in) { return !in.ok(); });
  return ", " + std::to_string(galleries.size()) + " gallery files (" + std::to_string(refused) +
         " refused)";
}

// Loose templates are scored here one by one, while gallery files return their own best records;
// both go into one ranking that is sorted, filtered by the threshold, cut and then printed. An
// input that fails only sets a flag, so the others are still ranked and the exit code tells of the
// failure at the end.
int run(const Options& options) {
  std::unique_ptr<Extractor> extractor = openExtractor(options, true);
  ScoreSettings settings;
  Calibration calibration;
  // Stays null without --fmr; the steps below test it to choose the calibrated output.
  const CalibrationRow* row = nullptr;
  // The null test must come first, since the calls after it dereference the extractor.
  if (extractor == nullptr || !checkToleranceOptions(options, *extractor) ||
      !(options.fmr ? openCalibratedScoring(options, *extractor, settings, calibration, row,
                                            options.tolerance)
                    : openScoring(options, *extractor, settings))) {
    return kExitUsage;
  }
  std::vector<std::string> files;
  // The probe is loaded with the gallery, as the first input.
  std::vector<std::string> args = options.gallery;
  args.insert(args.begin(), options.probe);
  bool failed = !expandArguments(options, args, InputKinds::kImagesTemplatesAndGalleries, files);
  // One file means the probe alone. After a failed expansion this message is skipped and the run
  // goes on with what was found.
  if (files.size() < 2 && !failed) {
    reportError("the gallery holds no files");
    return kExitFailed;
  }
  // Reached with no files only when the expansion failed; files.front() and inputs[0] below need
  // at least one.
  if (files.empty()) {
    return kExitUsage;
  }
  // Gallery files are searched whole; every other file is one template.
  std::vector<std::string> galleries;
  std::erase_if(files, [&](const std::string& f) {
    // The first file is kept even if it is a gallery file, because its place is the probe's.
    // Comparing addresses works since erase_if tests each element before moving it.
    const bool gallery = &f != &files.front() && isGalleryFile(f);
    if (gallery) galleries.push_back(f);
    return gallery;
  });
  const std::vector<LoadedInput> inputs =
      loadInputs(files, *extractor, options, options.tolerance.resampled() ? 0 : SIZE_MAX);
  const LoadedInput& probe = inputs[0];
  // The probe's variants (just its template with tolerance off); each
  // gallery template scores its best over them.
  std::vector<std::uint8_t> variants;
  // Without a usable probe nothing is scored, but the other inputs are still checked and their
  // failures reported.
  const bool probeOk = probe.ok() && loadProbeVariants(probe, *extractor, options, variants);

  // Points to its input without owning it, so neither inputs nor galleryInputs may be resized
  // while the ranking is in use.
  struct Entry {
    const LoadedInput* input;
    std::int32_t score;
    std::string id;  // a gallery record; input is then the gallery's path
    // Entries rank by agreement S / W, as a gallery ranks its records,
    // whatever the score constants.
    std::int32_t agreement;
    std::int32_t weightSum;
  };
  // Sized once up front: growing it inside the loop would leave earlier entries with dangling
  // pointers.
  std::vector<LoadedInput> galleryInputs(galleries.size());
  std::vector<Entry> ranking;
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    if (!inputs[i].ok()) {
      failed = true;
    } else if (probeOk) {
      const BestMatch best = bestMatch(inputs[i].bytes, variants, settings);
      ranking.push_back({&inputs[i], best.score, {}, best.agreement, best.weightSum});
    }
  }
  for (std::size_t g = 0; g < galleries.size() && probeOk; ++g) {
    LoadedInput& in = galleryInputs[g];
    in.path = galleries[g];
    std::vector<GalleryHit> hits;
    // Asking each gallery for `top` records is enough for the final cut: with a top of 5, two
    // galleries add at most 10 entries, of which 5 remain.
    in.error = searchGalleryFile(in.path, *extractor, settings, variants, options.top, hits);
    if (!in.ok()) {
      reportError(in.path, in.error);
      failed = true;
    }
    for (GalleryHit& hit : hits) {
      ranking.push_back({&in, hit.score, std::move(hit.id), hit.agreement, hit.weightSum});
    }
  }
  failed = failed || !probeOk;
  // Equal agreements keep the order of the arguments and of each gallery.
  std::stable_sort(ranking.begin(), ranking.end(), [](const Entry& a, const Entry& b) {
    // The larger share goes first, not the larger sum: 30 of 40 ranks before 45 of 90.
    return agreementOrder(a.agreement, a.weightSum, b.agreement, b.weightSum) > 0;
  });
  if (row != nullptr) {  // with --fmr only the candidates at or above its threshold
    // Done before the cut, so that entries below the threshold take up none of the `top` places.
    std::erase_if(ranking, [&](const Entry& e) { return e.score < row->threshold; });
  }
  if (ranking.size() > static_cast<std::size_t>(options.top)) {
    ranking.resize(static_cast<std::size_t>(options.top));
  }

  if (options.json) {
    Json document = Json::object();
    document["probe"] = fileObject(probe.path);
    if (row != nullptr) {
      putCalibration(document, calibration, *row);
    }
    if (options.tolerance.active()) document["variants"] = options.tolerance.count();
    putScale(document, *extractor, settings);
    Json list = Json::array();
    for (std::size_t r = 0; r < ranking.size(); ++r) {
      Json entry = Json::object();
      entry["rank"] = r + 1;
      entry["score"] = ranking[r].score;
      putPath(entry, "file", ranking[r].input->path);
      if (!ranking[r].id.empty()) entry["id"] = ranking[r].id;
      list.push_back(std::move(entry));
    }
    document["ranking"] = std::move(list);
    Json failures = failuresJson(inputs);
    for (const Json& f : failuresJson(galleryInputs)) failures.push_back(f);
    document["failed"] = std::move(failures);
    writeJson(document);
  } else if (row != nullptr) {
    // Written even when nothing passed, as "0 candidates"; without --fmr an empty ranking prints
    // no scale line.
    writeStdout(describeThreshold(calibration, *row, scaleLine(*extractor, settings)) + ": " +
                std::to_string(ranking.size()) +
                (ranking.size() == 1 ? " candidate\n" : " candidates\n"));
  } else if (!ranking.empty()) {
    writeStdout(scaleLine(*extractor, settings) + "\n");
  }
  if (!options.json && !ranking.empty()) {
    writeStdout("rank  score  file\n");
    for (std::size_t r = 0; r < ranking.size(); ++r) {
      char prefix[32];
      // A 10-digit rank, an 11-character score and the four blanks make 25 characters, which fit
      // the buffer with the terminator.
      std::snprintf(prefix, sizeof prefix, "%4zu  %5d  ", r + 1, ranking[r].score);
      const std::string record = ranking[r].id.empty() ? "" : " " + printable(ranking[r].id);
      writeStdout(prefix + ranking[r].input->path + record + "\n");
    }
  }
  // Skips the probe, which is no gallery template: a probe and five files, one unreadable, are
  // reported as 4 templates and 1 failed.
  const std::size_t galleryFailed = static_cast<std::size_t>(std::count_if(
      inputs.begin() + 1, inputs.end(), [](const LoadedInput& in) { return !in.ok(); }));
  reportNote(options, std::to_string(inputs.size() - 1 - galleryFailed) + " gallery templates, " +
                          std::to_string(galleryFailed) + " failed" +
                          (galleries.empty() ? std::string() : galleryNote(galleryInputs)));
  // An empty ranking alone is no failure.
  return failed ? kExitFailed : kExitOk;
}

}  // namespace

const Subcommand kIdentifyCommand = {
    "identify", "Rank a gallery of templates by their score with a probe", setup, run};

}  // namespace orvcli
