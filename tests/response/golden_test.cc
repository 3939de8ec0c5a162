// Responses and magnitudes of real photographs against committed hashes,
// so that any change of the integer results shows, filter by filter.
// Regenerate after an intended change with
//   ORV_UPDATE_GOLDEN=1 build/tests/response/response_golden_test
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "response/magnitudes.h"
#include "response/response_support.h"
#include "response/sparse_responses.h"

namespace orv {
namespace {

const char* const kGoldenPath = ORV_FIXTURES_DIR "/response/responses_golden.txt";
const char* const kImages[] = {"camera_128", "brick_128"};

// FNV-1a over the bytes of the values, least significant byte first.
template <class T>
std::uint64_t hashValues(const T* values, std::size_t count) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < count; ++i) {
    // The value's bits as an integer of its size, the same on any byte order.
    std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t> raw = 0;
    static_assert(sizeof(raw) == sizeof(T));
    std::memcpy(&raw, &values[i], sizeof(T));
    const std::uint64_t bits = raw;
    for (std::size_t b = 0; b < sizeof(T); ++b) {
      hash ^= (bits >> (8 * b)) & 0xFF;
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

// Lines "image key hash": key "f<filter>" for the 81 real then 81 imaginary
// responses of one filter, "magnitudes" for all magnitude vectors.
std::map<std::string, std::string> currentHashes() {
  std::map<std::string, std::string> hashes;
  const Owned<FilterBank> bank = test::makeReferenceBank();
  if (!bank) return hashes;
  for (const char* name : kImages) {
    const test::TestImage image = test::fixtureImage(std::string(name) + ".pgm");
    if (image.width != 128 || image.height != 128) return {};
    std::vector<std::int32_t> real(128 * 81);
    std::vector<std::int32_t> imag(128 * 81);
    if (computeSparseResponses(bank.get(), 128, 128, image.pixels.data(), real.data(),
                               imag.data()) != 0)
      return {};
    for (std::size_t f = 0; f < 128; ++f) {
      std::vector<std::int32_t> both(real.begin() + f * 81, real.begin() + (f + 1) * 81);
      both.insert(both.end(), imag.begin() + f * 81, imag.begin() + (f + 1) * 81);
      std::ostringstream key;
      key << name << " f" << f;
      std::ostringstream value;
      value << std::hex << hashValues(both.data(), both.size());
      hashes[key.str()] = value.str();
    }
    std::vector<double> magnitudes(129 * 81);
    if (computeMagnitudes(magnitudes.data(), GrayImage{128, 128, image.pixels.data()}, *bank) != 0)
      return {};
    std::ostringstream value;
    value << std::hex << hashValues(magnitudes.data(), magnitudes.size());
    hashes[std::string(name) + " magnitudes"] = value.str();
  }
  return hashes;
}

TEST(ResponseGolden, RealImagesInTheReferenceConfiguration) {
  const std::map<std::string, std::string> current = currentHashes();
  ASSERT_FALSE(current.empty());
  const char* update = std::getenv("ORV_UPDATE_GOLDEN");
  if (update != nullptr && std::strcmp(update, "1") == 0) {
    std::ofstream out(kGoldenPath);
    for (const auto& [key, hash] : current) out << key << ' ' << hash << '\n';
    ASSERT_TRUE(out.good()) << "cannot write " << kGoldenPath;
    return;
  }
  std::ifstream in(kGoldenPath);
  ASSERT_TRUE(in.good()) << "missing " << kGoldenPath;
  std::map<std::string, std::string> golden;
  std::string image, key, hash;
  while (in >> image >> key >> hash) golden[image + ' ' + key] = hash;
  int mismatches = 0;
  for (const auto& [k, h] : current) {
    const auto found = golden.find(k);
    if (found == golden.end() || found->second != h) {
      if (++mismatches <= 10)
        ADD_FAILURE() << k << ": " << h << ", golden "
                      << (found == golden.end() ? "missing" : found->second);
    }
  }
  EXPECT_EQ(golden.size(), current.size());
  EXPECT_EQ(mismatches, 0) << "if the change is intended, regenerate with ORV_UPDATE_GOLDEN=1 "
                              "build/tests/response/response_golden_test";
}

}  // namespace
}  // namespace orv
