// orv extract IMAGE... -o DIR: one template file per image, under DIR at
// the image's relative path.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "commands.h"
#include "orv_client/batch.h"
#include "orv_client/file_io.h"
#include "orv_client/progress.h"
#include "orv_client/template_file.h"
#include "session.h"

namespace orvcli {

namespace {

namespace fs = std::filesystem;

// Turns images into template files in two phases. The first expands the arguments, gives each
// image a Job with its output path, and refuses outputs that clash or would overwrite something
// other than a template. The second runs the remaining jobs as a batch, where a worker fills in
// its own Job and a reporting callback counts and prints the result. Failures travel as text in
// Job::error: empty means the job may run or has succeeded, so one bad image does not stop the
// others.
struct Job {
  std::string image;
  std::string output;
  std::string error;
  bool adapted = false;  // by the default fit
};

void setup(CLI::App& command, Options& o) {
  command.add_option("images", o.files, "Images, and folders of them ('-': standard input)")
      ->required();
  command
      .add_option("-o,--output", o.outputDir,
                  "Folder for the templates; each goes to the image's relative path in it")
      ->required();
  addInputOptions(command, o);
  addJobsOption(command, o);
  addCommon(command, o);
}

// Only templates are ever replaced: an existing file must be one (by its
// magic, or for bare templates by its length) and must not be an input.
std::string checkReplaceable(const Job& job, const std::vector<fs::path>& inputs, bool raw,
                             std::size_t templateBytes) {
  std::error_code ec;
  // The link itself is examined, not its target, so a symbolic link at the output path fails the
  // regular-file test below even when it points to a template.
  const fs::file_status status = fs::symlink_status(job.output, ec);
  if (ec || !fs::exists(status)) {
    return {};
  }
  // This compares files rather than spellings, so an input reached through another path or a hard
  // link is recognised too.
  for (const fs::path& input : inputs) {
    if (fs::equivalent(input, job.output, ec)) {
      return "refusing to overwrite the input " + job.output;
    }
  }
  if (!fs::is_regular_file(status)) {
    return "refusing to overwrite " + job.output + ", which is not a template file";
  }
  // The limit leaves one byte beyond a header and a template, so a longer file cannot pass for a
  // bare template by being cut to the right length.
  std::vector<std::uint8_t> existing;
  const std::string error =
      readInputFile(job.output, kTemplateHeaderBytes + templateBytes + 1, existing);
  const bool isTemplate =
      error.empty() && (raw ? existing.size() == templateBytes : hasTemplateMagic(existing));
  if (!isTemplate) {
    return "refusing to overwrite " + job.output + ", which is not a template file";
  }
  return {};
}

void extractOne(Job& job, const Extractor& extractor, const Options& options) {
  std::vector<std::uint8_t> templ;
  job.error = extractImageFile(job.image, extractor, options.input, templ, &job.adapted);
  if (!job.error.empty()) {
    return;
  }
  std::error_code ec;
  fs::create_directories(fs::path(job.output).parent_path(), ec);
  if (ec) {
    job.error = "cannot create the folder of " + job.output + ": " + ec.message();
    return;
  }
  job.error = writeFileAtomically(
      job.output, options.input.raw ? templ : encodeTemplateFile(extractor.config(), templ));
}

int run(const Options& options) {
  std::unique_ptr<Extractor> extractor = openExtractor(options, true);
  if (extractor == nullptr) {
    return kExitUsage;
  }
  // Folders walked inside the output folder would find its templates; they
  // are not images to enrol (files named one by one are kept).
  std::error_code rootError;
  // Both paths are resolved before they are compared component by component: with the output
  // folder /a/out, /a/out/x.png is inside it and /a/output/x.png is not. A path that cannot be
  // resolved counts as outside.
  const fs::path outputRoot = fs::weakly_canonical(options.outputDir, rootError);
  const auto insideOutput = [&](const std::string& file) {
    std::error_code fileError;
    const fs::path where = fs::weakly_canonical(file, fileError);
    const auto [end, unused] =
        std::mismatch(outputRoot.begin(), outputRoot.end(), where.begin(), where.end());
    return !rootError && !fileError && end == outputRoot.end();
  };
  std::vector<std::string> files;
  bool failed = !expandArguments(options, options.files, InputKinds::kImages, files, insideOutput);
  // A partial failure goes on with the files that were found and still ends in kExitFailed.
  if (files.empty() && failed) {
    return kExitUsage;
  }
  std::error_code ec;
  fs::create_directories(options.outputDir, ec);
  if (ec || !fs::is_directory(options.outputDir)) {
    reportError(options.outputDir, "cannot create the folder" + (ec ? ": " + ec.message() : ""));
    return kExitUsage;
  }

  const auto templateBytes = static_cast<std::size_t>(extractor->templateBytes());
  std::vector<fs::path> inputPaths;
  for (const std::string& file : files) {
    if (file != "-") {
      inputPaths.emplace_back(file);
    }
  }
  std::vector<Job> jobs(files.size());
  // Keys are normalised, so out/./a.orv and out/a.orv clash. The first image keeps the name and
  // later ones get an error. All checks finish before the batch starts, so templates written by
  // this run are never mistaken for existing files.
  std::map<std::string, std::string> claimed;  // output -> image
  const char* extension = options.input.raw ? ".bin" : ".orv";
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    job.image = files[i];
    job.output = outputPathFor(job.image, options.outputDir, extension);
    auto [it, fresh] = claimed.emplace(fs::path(job.output).lexically_normal().string(), job.image);
    job.error = fresh ? checkReplaceable(job, inputPaths, options.input.raw, templateBytes)
                      : "same output name as " + it->second;
  }

  std::size_t enrolled = 0;
  // Each worker call touches just jobs[i], so the jobs need no lock. The second callback changes
  // failed and enrolled, plain variables, and so must not run concurrently with itself.
  runBatch(
      jobs.size(), options.jobs,
      [&](std::size_t i) {
        if (!jobs[i].error.empty()) {
          return;
        }
        // An exception becomes this job's error, so the rest of the batch goes on.
        try {
          extractOne(jobs[i], *extractor, options);
        } catch (const std::exception& e) {
          jobs[i].error = std::string("out of memory or system error: ") + e.what();
        }
      },
      [&](std::size_t i) {
        const Job& job = jobs[i];
        if (const std::string note = defaultFitNote(job.adapted, extractor->config());
            !note.empty()) {
          reportNote(options, note);
        }
        if (!job.error.empty()) {
          failed = true;
          reportError(job.image, job.error);
          return;
        }
        ++enrolled;
        if (!options.json && !options.quiet) {
          printLine(stdout, job.image + " -> " + job.output);
        }
      },
      !options.quiet);

  // The document is built from the jobs after the batch, so its entries follow the input order
  // whatever order the workers finished in.
  if (options.json) {
    Json document = Json::object();
    document["templates"] = Json::array();
    document["failed"] = Json::array();
    for (const Job& job : jobs) {
      Json entry = fileObject(job.image);
      if (job.error.empty()) {
        putPath(entry, "template", job.output);
        document["templates"].push_back(std::move(entry));
      } else {
        entry["error"] = job.error;
        document["failed"].push_back(std::move(entry));
      }
    }
    writeJson(document);
  }
  // Three jobs with one error give "2 enrolled, 1 failed". An argument that could not be expanded
  // has no job, so it shows in the exit status but not in this count.
  reportNote(options, std::to_string(enrolled) + " enrolled, " +
                          std::to_string(jobs.size() - enrolled) + " failed");
  return failed ? kExitFailed : kExitOk;
}

}  // namespace

const Subcommand kExtractCommand = {"extract", "Write one template file per image into a folder",
                                    setup, run};

}  // namespace orvcli
