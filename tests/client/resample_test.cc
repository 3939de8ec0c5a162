// The probe resampler's bytes, the same on every platform: the rotation's
// cosine and sine against values rounded from a 400-bit evaluation, and
// resampled images against digests of the bytes that the resampler made
// when it took std::cos and std::sin (x86-64, glibc), for angles where
// those round correctly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "orv_client/angle.h"
#include "orv_client/tolerance.h"

namespace orvcli {
namespace {

struct AngleCase {
  double degrees;
  double cos;
  double sin;
};

// cos and sin of degrees x (pi / 180 as a double), correctly rounded.
// 7.93, -44.69, 169.49 and -310.57 are angles where glibc's last bit is off.
constexpr AngleCase kAngles[] = {
    {0.0, 0x1.0000000000000p+0, 0x0.0p+0},
    {90.0, 0x1.1a62633145c07p-54, 0x1.0000000000000p+0},
    {-90.0, 0x1.1a62633145c07p-54, -0x1.0000000000000p+0},
    {180.0, -0x1.0000000000000p+0, 0x1.1a62633145c07p-53},
    {-180.0, -0x1.0000000000000p+0, -0x1.1a62633145c07p-53},
    {4.0, 0x1.fec0b7170fff6p-1, 0x1.1db8f6d6a5128p-4},
    {-8.0, 0x1.fb046a930947ap-1, -0x1.1d06c968d9e19p-3},
    {3.3, 0x1.ff26a8992c474p-1, 0x1.d79083a6f4f8cp-5},
    {-170.0, -0x1.f838b8c811c17p-1, -0x1.63a1a7e0b7387p-3},
    {7.0, 0x1.fc2f025a23e8bp-1, 0x1.f32d44c4f62d3p-4},
    {-0.5, 0x1.fffb02599c9cdp-1, -0x1.1df37c4954c21p-7},
    {45.0, 0x1.6a09e667f3bcdp-1, 0x1.6a09e667f3bccp-1},
    {30.0, 0x1.bb67ae8584cabp-1, 0x1.fffffffffffffp-2},
    {1e-09, 0x1.0000000000000p+0, 0x1.330aa445be654p-36},
    {7.93, 0x1.fb1a9b1a3501ep-1, 0x1.1a8c6d7126c2fp-3},
    {-44.69, 0x1.6bfdff9383308p-1, -0x1.681316ac22ba9p-1},
    {169.49, -0x1.f769043248cffp-1, 0x1.7591def8c5f21p-3},
    {-310.57, 0x1.4cfe288b8ea3bp-1, 0x1.84ebdb731acc4p-1},
    {1000.0, 0x1.63a1a7e0b73aap-3, -0x1.f838b8c811c16p-1},
    {123456.789, 0x1.d68efde6f854fp-1, -0x1.9393c3aa77c51p-2},
};

TEST(Angle, CosineAndSineAreTheCorrectlyRoundedValues) {
  for (const AngleCase& c : kAngles) {
    const CosSin got = cosSinOfDegrees(c.degrees);
    EXPECT_EQ(got.cos, c.cos) << c.degrees;
    EXPECT_EQ(got.sin, c.sin) << c.degrees;
  }
  EXPECT_TRUE(std::isnan(cosSinOfDegrees(INFINITY).cos));
  EXPECT_TRUE(std::isnan(cosSinOfDegrees(NAN).sin));
}

GrayPixels readPgm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  GrayPixels image;
  in >> magic >> image.width >> image.height >> maxValue;
  in.get();
  image.pixels.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(magic, "P5");
  EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height);
  return image;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const std::uint8_t b : bytes) {
    h = (h ^ b) * 0x100000001b3u;
  }
  return h;
}

TEST(Resample, ImagesAreTheSameBytesOnEveryPlatform) {
  const GrayPixels camera = readPgm(ORV_SOURCE_DIR "/examples/images/camera.pgm");
  const struct {
    Resampling warp;
    std::uint64_t digest;
  } cases[] = {
      {{4.0, 1.0, 0.0, 0.0}, 0xb6ec23e8cb7eecb0u},
      {{-8.0, 0.92, 6.0, -6.0}, 0x839d6358c47cf2b0u},
      {{3.3, 0.97, 2.5, -1.25}, 0xf19458cfb65df9beu},
      {{-170.0, 1.3, -40.0, 70.0}, 0x3c7d0a9daa0e9e30u},
      {{90.0, 1.0, 0.0, 0.0}, 0xcaa631f7ac018f06u},
      {{7.0, 0.95, 3.0, -4.0}, 0x70afabf952aaca54u},
      {{-0.5, 1.0, 0.0, 0.0}, 0x09e6d5c840baa4b6u},
      {{1000.0, 1.0, 0.0, 0.0}, 0x2249548cebcdefbcu},
  };
  for (const auto& c : cases) {
    GrayPixels out;
    resampleImage(camera, c.warp, out);
    EXPECT_EQ(fnv1a(out.pixels), c.digest) << c.warp.degrees << " " << c.warp.zoom;
  }
}

}  // namespace
}  // namespace orvcli
