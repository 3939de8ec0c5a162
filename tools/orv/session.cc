#include "session.h"

#include <cstdio>

#include "batch.h"
#include "json.h"

namespace orvcli {

void reportError(const std::string& subject, const std::string& reason) {
  std::fprintf(stderr, "orv: %s: %s\n", subject.c_str(), reason.c_str());
}

void reportError(const std::string& message) { std::fprintf(stderr, "orv: %s\n", message.c_str()); }

std::unique_ptr<Extractor> openExtractor(const Options& options, bool needTemplates) {
  auto extractor = std::make_unique<Extractor>(options.config);
  if (!extractor->valid()) {
    reportError("the library refuses this configuration (" + describe(options.config) + ")");
    return nullptr;
  }
  if (needTemplates && extractor->templateBytes() <= 0) {
    reportError("this configuration gives no template (" + describe(options.config) + ")");
    return nullptr;
  }
  return extractor;
}

bool openScoring(const Options& options, const Extractor& extractor, ScoreSettings& settings) {
  const std::string error = prepareScoring(extractor.templateBytes(), options.weightsFile,
                                           options.scoreScale, options.scoreOffset, settings);
  if (!error.empty()) {
    reportError(error);
  }
  return error.empty();
}

std::vector<LoadedInput> loadInputs(const std::vector<std::string>& files,
                                    const Extractor& extractor, const Options& options) {
  std::vector<LoadedInput> inputs(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    inputs[i].path = files[i];
  }
  runBatch(
      files.size(), options.jobs > 0 ? options.jobs : defaultJobs(),
      [&](std::size_t i) {
        LoadedInput& in = inputs[i];
        try {
          in.error = loadTemplate(in.path, extractor, options.input, in.bytes);
        } catch (const std::exception& e) {
          in.error = std::string("out of memory or system error: ") + e.what();
        }
      },
      [&](std::size_t i) {
        if (!inputs[i].ok()) {
          reportError(inputs[i].path, inputs[i].error);
        }
      });
  return inputs;
}

std::string failuresJson(const std::vector<LoadedInput>& inputs) {
  std::string out = "[";
  for (const LoadedInput& in : inputs) {
    if (in.ok()) {
      continue;
    }
    if (out.size() > 1) {
      out += ", ";
    }
    out += "{\"file\": " + jsonString(in.path) + ", \"error\": " + jsonString(in.error) + "}";
  }
  return out + "]";
}

}  // namespace orvcli
