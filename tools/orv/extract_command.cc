// orv extract IMAGE... -o DIR: one template file per image.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "batch.h"
#include "commands.h"
#include "json.h"
#include "session.h"
#include "template_file.h"

namespace orvcli {

namespace {

namespace fs = std::filesystem;

struct Job {
  std::string image;
  std::string output;
  std::string error;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes through a temporary name, so that no half-written template is left
// under the final name.
std::string writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string temporary = path + ".part";
  {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "wb"));
    if (file == nullptr) {
      return "cannot write " + path;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (!written || std::fclose(file.release()) != 0) {
      std::remove(temporary.c_str());
      return "cannot write " + path;
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    std::remove(temporary.c_str());
    return "cannot write " + path + ": " + ec.message();
  }
  return {};
}

void extractOne(Job& job, const Extractor& extractor, const Options& options) {
  std::vector<std::uint8_t> templ;
  job.error = extractImageFile(job.image, extractor, options.input, templ);
  if (!job.error.empty()) {
    return;
  }
  job.error = writeFile(job.output,
                        options.input.raw ? templ : encodeTemplateFile(extractor.config(), templ));
}

}  // namespace

int runExtract(const Options& options) {
  std::unique_ptr<Extractor> extractor = openExtractor(options, true);
  if (extractor == nullptr) {
    return kExitUsage;
  }
  std::error_code ec;
  fs::create_directories(options.outputDir, ec);
  if (ec || !fs::is_directory(options.outputDir)) {
    reportError(options.outputDir, "cannot create the folder" + (ec ? ": " + ec.message() : ""));
    return kExitUsage;
  }

  std::vector<Job> jobs(options.files.size());
  std::map<std::string, std::string> claimed;  // output -> image
  const char* extension = options.input.raw ? ".bin" : ".orv";
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    job.image = options.files[i];
    job.output =
        (fs::path(options.outputDir) / fs::path(job.image).stem().concat(extension)).string();
    auto [it, fresh] = claimed.emplace(job.output, job.image);
    if (!fresh) {
      job.error = "same output name as " + it->second;
    }
  }

  bool failed = false;
  runBatch(
      jobs.size(), options.jobs > 0 ? options.jobs : defaultJobs(),
      [&](std::size_t i) {
        if (!jobs[i].error.empty()) {
          return;
        }
        try {
          extractOne(jobs[i], *extractor, options);
        } catch (const std::exception& e) {
          jobs[i].error = std::string("out of memory or system error: ") + e.what();
        }
      },
      [&](std::size_t i) {
        const Job& job = jobs[i];
        if (!job.error.empty()) {
          failed = true;
          reportError(job.image, job.error);
        } else if (!options.json) {
          std::printf("%s -> %s\n", job.image.c_str(), job.output.c_str());
          std::fflush(stdout);
        }
      });

  if (options.json) {
    std::string written, failures;
    for (const Job& job : jobs) {
      std::string& list = job.error.empty() ? written : failures;
      list += list.empty() ? "\n    " : ",\n    ";
      list += "{\"image\": " + jsonString(job.image) + ", " +
              (job.error.empty() ? "\"template\": " + jsonString(job.output)
                                 : "\"error\": " + jsonString(job.error)) +
              "}";
    }
    std::printf("{\n  \"templates\": [%s%s],\n  \"failed\": [%s%s]\n}\n", written.c_str(),
                written.empty() ? "" : "\n  ", failures.c_str(), failures.empty() ? "" : "\n  ");
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace orvcli
