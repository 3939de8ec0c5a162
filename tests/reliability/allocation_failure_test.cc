// Every allocation of OrvInit and OrvExtract at the reference configuration
// made to fail in turn: each failure is reported, nothing is written and,
// under LeakSanitizer, nothing leaks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orv.h"
#include "sample_images.h"
#include "util/memory.h"

namespace {

using orv_test::initReference;
using orv_test::kReferenceTemplateBytes;

// A failed ASSERT returns from the test at once; the destructor still disarms, so that an armed
// failure does not reach the next test.
struct Disarm {
  ~Disarm() { orv::armAllocationFailure(0); }
};

// A clean run first counts the allocations; the loop then repeats the same call with the k-th one
// failing, which relies on the count being the same each time.
TEST(AllocationFailure, EveryInitAllocationGivesNull) {
  Disarm disarm;
  orv::armAllocationFailure(0);
  ExtractorContext* context = initReference();
  const std::int64_t total = orv::allocationCount();
  ASSERT_NE(context, nullptr);
  OrvFinal(context);
  ASSERT_GT(total, 0);

  std::int64_t failures = 0;
  for (std::int64_t k = 1; k <= total; ++k) {
    orv::armAllocationFailure(k);
    context = initReference();
    orv::armAllocationFailure(0);
    if (context != nullptr) {
      ADD_FAILURE() << "allocation " << k << " of " << total
                    << " failed and OrvInit still returned a context";
      OrvFinal(context);
      // Five unreported failures are enough to show the pattern. The context is released first, so
      // this early return leaks nothing.
      if (++failures == 5) return;
    }
  }
  // One past the last allocation: nothing fails.
  orv::armAllocationFailure(total + 1);
  context = initReference();
  // An equal count confirms that the run is repeatable and that the loop above reached every
  // allocation.
  EXPECT_EQ(orv::allocationCount(), total);
  orv::armAllocationFailure(0);
  EXPECT_NE(context, nullptr);
  OrvFinal(context);
}

TEST(AllocationFailure, EveryExtractAllocationGivesMinusOneAndNoWrite) {
  Disarm disarm;
  ExtractorContext* context = initReference();
  ASSERT_NE(context, nullptr);
  const std::vector<std::uint8_t> pixels = orv_test::loadSampleImage("camera");
  ASSERT_FALSE(pixels.empty());

  std::vector<std::uint8_t> expected(kReferenceTemplateBytes);
  orv::armAllocationFailure(0);
  ASSERT_EQ(OrvExtract(context, pixels.data(), expected.data()), kReferenceTemplateBytes);
  const std::int64_t total = orv::allocationCount();
  ASSERT_GT(total, 0);

  // The whole buffer is compared with this marker, so even a partial template written before the
  // failure shows.
  const std::vector<std::uint8_t> untouched(kReferenceTemplateBytes, 0xA5);
  for (std::int64_t k = 1; k <= total; ++k) {
    std::vector<std::uint8_t> buffer = untouched;
    orv::armAllocationFailure(k);
    const std::int32_t result = OrvExtract(context, pixels.data(), buffer.data());
    // Disarmed before the checks, so that the failure concerns OrvExtract alone.
    orv::armAllocationFailure(0);
    EXPECT_EQ(result, -1) << "allocation " << k << " of " << total;
    EXPECT_EQ(buffer, untouched) << "allocation " << k << " of " << total;
  }
  // A failed call leaves nothing behind that changes the next one.
  std::vector<std::uint8_t> again(kReferenceTemplateBytes);
  EXPECT_EQ(OrvExtract(context, pixels.data(), again.data()), kReferenceTemplateBytes);
  // Equality with the template from before the loop shows that the context survived all the failed
  // calls unchanged.
  EXPECT_EQ(again, expected);
  OrvFinal(context);
}

}  // namespace
