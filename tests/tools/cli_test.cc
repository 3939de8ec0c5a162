// Unit tests of the orv tool's pieces: image conversion and fitting, the
// template file codec, weights, calibration files, JSON text and the
// ordered batch runner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calibration.h"
#include "json.h"
#include "orv_client/batch.h"
#include "orv_client/extractor.h"
#include "orv_client/file_io.h"
#include "orv_client/image_decode.h"
#include "orv_client/image_fit.h"
#include "orv_client/image_formats.h"
#include "orv_client/input_files.h"
#include "orv_client/scoring.h"
#include "orv_client/template_file.h"
#include "orv_client/tolerance.h"
#include "session.h"
#include "support/recorded_calls.h"

namespace orvcli {
namespace {

// Copies the string by its length, so zero bytes inside it survive. Callers whose text holds a
// zero byte must build the std::string with an explicit length, or the literal ends at that byte
// before it gets here.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The weights are 0.299, 0.587 and 0.114: red 255 gives 76.2 and so 76, green 255 gives 149.7 and
// so 150, and (200, 100, 50) gives 59.8 + 58.7 + 5.7 = 124.2 and so 124.
TEST(Luma, Rec601WeightsRoundedHalfUp) {
  struct Case {
    std::uint8_t r, g, b, gray;
  };
  for (const Case& c : {Case{0, 0, 0, 0}, Case{255, 0, 0, 76}, Case{0, 255, 0, 150},
                        Case{0, 0, 255, 29}, Case{255, 255, 255, 255}, Case{10, 20, 30, 18},
                        Case{200, 100, 50, 124}, Case{0, 0, 250, 29}}) {  // 28.5
    // The unary plus promotes the 8-bit samples to int, so that a failure prints numbers and not
    // characters.
    EXPECT_EQ(lumaOf(c.r, c.g, c.b), c.gray) << +c.r << "," << +c.g << "," << +c.b;
  }
  // The three weights sum to one, so a gray input must come back unchanged at all 256 levels. The
  // counter is an int because an 8-bit one would wrap at 255 and never end the loop.
  for (int level = 0; level < 256; ++level) {
    const auto v = static_cast<std::uint8_t>(level);
    EXPECT_EQ(lumaOf(v, v, v), v);
  }
}

TEST(DecodeImage, ColourSixteenBitAndTruncatedPnm) {
  GrayPixels image;
  // The comment line in the header has to be skipped. The pixel bytes are a string of explicit
  // length 6 because they contain zeros; they are the pixels (255, 0, 0) and (10, 20, 30), whose
  // luma is 76 and 18.
  ASSERT_EQ(decodeImage(bytesOf(std::string("P6\n# two\n2 1\n255\n") +
                                std::string("\xff\x00\x00\x0a\x14\x1e", 6)),
                        image),
            "");
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 1);
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{76, 18}));

  // PNM samples scale by 255 / maxval: 16-bit big-endian, and 4-bit.
  ASSERT_EQ(decodeImage(bytesOf(std::string("P5 3 1 65535\n\x12\x34\xab\xcd\xff\xff", 19)), image),
            "");
  // 0x1234 = 4660 scales to 4660 x 255 / 65535 = 18.1, and 0xabcd = 43981 to 171.1. Reading the
  // bytes in the other order would give 0x3412 and a first value of 52.
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{18, 171, 255}));
  ASSERT_EQ(decodeImage(bytesOf(std::string("P5 3 1 15\n\x00\x07\x0f", 13)), image), "");
  // 7 x 255 / 15 is exactly 119, so this case checks the scaling without any rounding.
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{0, 119, 255}));
  // Exact halves round up: 255 / 2 = 127.5 and 32767 x 255 / 65534 = 127.5,
  // 255 / 6 = 42.5; a sample above maxval counts as maxval.
  ASSERT_EQ(decodeImage(bytesOf(std::string("P5 4 1 2\n\x00\x01\x02\x07", 13)), image), "");
  // The last sample, 7, is above maxval 2. It is taken as 2 and gives 255, where unclamped scaling
  // would give 892.5 and not fit a byte.
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{0, 128, 255, 255}));
  ASSERT_EQ(decodeImage(bytesOf(std::string("P5 2 1 6\n\x01\x03", 11)), image), "");
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{43, 128}));
  ASSERT_EQ(decodeImage(bytesOf(std::string("P5 2 1 65534\n\x7f\xff\x00\x01", 17)), image), "");
  // The second sample is 1 of 65534, which scales to about 0.004 and so to 0.
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{128, 0}));
  EXPECT_EQ(decodeImage(bytesOf("P5 1 1 0\nx"), image),
            "cannot decode image: PNM maxval 0 is not within 1 to 65535");

  EXPECT_EQ(decodeImage(bytesOf("P5\n4 4\n255\nabcdefgh"), image),
            "truncated image (8 of 16 bytes of pixel data)");
  // 1234567890 would still fit a 32-bit integer, so it is the count of ten digits that is refused
  // here, not an overflow. The file also has no pixel data, yet the header error is the one
  // reported.
  EXPECT_EQ(decodeImage(bytesOf("P5\n1234567890 1\n255\n"), image),
            "cannot decode image: PNM header number too long");
  EXPECT_EQ(decodeImage({}, image), "empty file");
}

// Each limit of a decode accepted at its value and refused one past it:
// maxval, pixel count, file bytes, pixel data present, header digits.
TEST(DecodeImage, LimitsAtTheirValueAndOnePast) {
  // Four bytes, of which the cases take the first two: one 16-bit sample for a 1x1 image.
  const std::string twoSamples("\x01\x02\x03\x04", 4);
  struct Case {
    std::string file;
    ImageLimits limits;
    std::string error;
  };
  // At most 6 pixels and at most 20 bytes of file.
  const ImageLimits tight{6, 20};
  // Each refused case trips one limit alone. The 7x1 file has 9 + 7 = 16 bytes, under the 20
  // allowed, so its pixel count refuses it; the 1x11 file has 10 + 11 = 21 bytes but 11 of 20
  // pixels, so its size does. A maxval of 256 doubles the sample size: 2 pixels x 3 channels x 2
  // bytes = 12, against 6 at 255. Nine header digits are accepted, which lets 999999999x0 reach
  // the check for no pixels, while ten are refused even when they are leading zeros.
  const Case cases[] = {
      {"P5 1 1 65535\n" + twoSamples.substr(0, 2), {}, ""},
      {"P5 1 1 65536\n" + twoSamples.substr(0, 2),
       {},
       "cannot decode image: PNM maxval 65536 is not within 1 to 65535"},
      {"P5 3 2 9\n" + std::string(6, '\1'), tight, ""},
      {"P5 7 1 9\n" + std::string(7, '\1'), tight,
       "image is 7x1: more than the limit of 6 pixels (--max-pixels raises it)"},
      {"P5 1 10 9\n" + std::string(10, '\1'), {20, 20}, ""},  // 20 bytes
      {"P5 1 11 9\n" + std::string(11, '\1'), {20, 20}, "file too large"},
      {"P6 2 1 255\n" + std::string(5, '\1'), {}, "truncated image (5 of 6 bytes of pixel data)"},
      {"P6 2 1 256\n" + std::string(11, '\1'),
       {},
       "truncated image (11 of 12 bytes of pixel data)"},
      {"P5 999999999 0 255\n", {}, "image declares no pixels (999999999x0)"},
      {"P5 1 1 0000000255\n", {}, "cannot decode image: PNM header number too long"},
  };
  for (const Case& c : cases) {
    GrayPixels image;
    EXPECT_EQ(decodeImage(bytesOf(c.file), image, c.limits), c.error) << c.file;
  }
}

// Does not check that the pixel count matches width x height. Some tests below rely on this: they
// pass an empty vector and append the pixels afterwards.
GrayPixels makeImage(int width, int height, std::vector<std::uint8_t> pixels) {
  return GrayPixels{width, height, std::move(pixels)};
}

// Orientations 5 to 8 swap the sides, so the 3x2 image becomes 2x3; 2 to 4 keep them. Value 6 is a
// clockwise quarter turn: the left column read upwards, 4 1, becomes the first row. 0 and 9 lie
// outside the EXIF range and leave the image as it is.
TEST(Orientation, EveryExifValue) {
  // 3x2 image 1 2 3 / 4 5 6, shown as each EXIF orientation asks.
  struct Case {
    // The width alone fixes the expected shape, since the image keeps its 6 pixels: the height is
    // 6 / width.
    int orientation, width;
    std::vector<std::uint8_t> shown;
  };
  const Case cases[] = {
      {0, 3, {1, 2, 3, 4, 5, 6}}, {1, 3, {1, 2, 3, 4, 5, 6}}, {2, 3, {3, 2, 1, 6, 5, 4}},
      {3, 3, {6, 5, 4, 3, 2, 1}}, {4, 3, {4, 5, 6, 1, 2, 3}}, {5, 2, {1, 4, 2, 5, 3, 6}},
      {6, 2, {4, 1, 5, 2, 6, 3}}, {7, 2, {6, 3, 5, 2, 4, 1}}, {8, 2, {3, 6, 2, 5, 1, 4}},
      {9, 3, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    // Built anew for each case because applyOrientation turns the image in place.
    GrayPixels image = makeImage(3, 2, {1, 2, 3, 4, 5, 6});
    applyOrientation(image, c.orientation);
    EXPECT_EQ(image.width, c.width) << c.orientation;
    EXPECT_EQ(image.height, 6 / c.width) << c.orientation;
    EXPECT_EQ(image.pixels, c.shown) << c.orientation;
  }
}

TEST(FitImage, CropTakesTheCentre) {
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      // The value spells out the position, tens for the row and ones for the column, so the
      // expected pixels below show directly which region was kept.
      pixels.push_back(static_cast<std::uint8_t>(10 * y + x));
    }
  }
  GrayPixels image = makeImage(5, 4, pixels);
  ASSERT_EQ(fitImage(image, 2, 2, Fit::kCrop), "");
  // The spare width of 5 - 2 = 3 is split with the odd column on the right, so the crop starts at
  // column 1; the spare height of 2 makes it start at row 1.
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{11, 12, 21, 22}));

  GrayPixels small = makeImage(1, 3, {1, 2, 3});
  // One side below the target is enough for a refusal: the height of 3 would do, the width of 1
  // does not. The next call still reports 1x3, so the refused crop did not change the size.
  EXPECT_EQ(fitImage(small, 2, 2, Fit::kCrop), "image is 1x3, too small to crop to 2x2");
  EXPECT_EQ(fitImage(small, 2, 2, Fit::kNone),
            "image is 1x3, expected 2x2 (--fit cover, crop or resize adapts it)");
}

TEST(FitImage, ResizeAndCover) {
  // Pinned bytes of the Mitchell filter: templates of resized images depend
  // on them, so they must not change between builds or platforms.
  GrayPixels row = makeImage(4, 1, {0, 100, 200, 255});
  ASSERT_EQ(fitImage(row, 2, 1, Fit::kResize), "");
  // The two outputs are not the plain averages of the pairs, 50 and 227.5, because the filter
  // reaches beyond two pixels and has negative lobes.
  EXPECT_EQ(row.pixels, (std::vector<std::uint8_t>{60, 219}));

  // Same size is the identity; a constant image stays constant.
  std::vector<std::uint8_t> noise(std::size_t{37} * 23);
  // 251 is prime, so the values run through 251 different bytes before they repeat. A region
  // shifted by a row or a column therefore shows up as different pixels.
  for (std::size_t i = 0; i < noise.size(); ++i) {
    noise[i] = static_cast<std::uint8_t>(i * 97 % 251);
  }
  EXPECT_EQ(resizeImage(makeImage(37, 23, noise), 37, 23).pixels, noise);
  // Enlarges one side (37 to 128) and shrinks the other (23 to 9) in one call. The constant
  // survives only if the filter weights are normalised at each output position, the edges
  // included.
  const GrayPixels flat =
      resizeImage(makeImage(37, 23, std::vector<std::uint8_t>(std::size_t{37} * 23, 201)), 128, 9);
  EXPECT_EQ(flat.pixels, std::vector<std::uint8_t>(std::size_t{128} * 9, 201));

  // Cover is the resize of the centred region of the target's aspect: 37x23
  // to 8x8 keeps columns 7..29 (23 wide, left (37 - 23) / 2); 23x37 to 4x2
  // keeps rows 12..23 (23 / 2 = 11.5 rounds to 12 high, top 12).
  const GrayPixels wide = makeImage(37, 23, noise);
  GrayPixels middle = makeImage(23, 23, {});
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 23; ++x) {
      // 37 is the row length of the wide image and 7 the first column kept. The last index is 22 x
      // 37 + 22 + 7 = 843, which is column 29 of row 22.
      middle.pixels.push_back(noise[static_cast<std::size_t>(y * 37 + x + 7)]);
    }
  }
  EXPECT_EQ(coverImage(wide, 8, 8).pixels, resizeImage(middle, 8, 8).pixels);
  // The 851 noise bytes serve again here because 23 x 37 has as many pixels as 37 x 23; only the
  // row length differs.
  const GrayPixels tall = makeImage(23, 37, noise);
  GrayPixels band = makeImage(23, 12, {});
  // Whole rows are kept, so the region is one contiguous range: bytes 276 up to but not including
  // 552, which is 12 rows of 23.
  band.pixels.assign(noise.begin() + 12 * 23, noise.begin() + 24 * 23);
  GrayPixels covered = tall;
  // Goes through fitImage and not coverImage, so that the choice of the kCover branch is checked
  // along with the region.
  ASSERT_EQ(fitImage(covered, 4, 2, Fit::kCover), "");
  EXPECT_EQ(covered.pixels, resizeImage(band, 4, 2).pixels);
  // The kept width rounds half up too: 9x3 to 3x2 keeps 3 x 3 / 2 = 4.5,
  // so 5 columns, 2..6.
  GrayPixels nine = makeImage(9, 3, std::vector<std::uint8_t>(noise.begin(), noise.begin() + 27));
  GrayPixels five = makeImage(5, 3, {});
  // Column 2 is the left edge because (9 - 5) / 2 = 2. Rounding 4.5 down would keep 4 columns and
  // change the resampled result.
  for (int y = 0; y < 3; ++y) {
    for (int x = 2; x < 7; ++x)
      five.pixels.push_back(nine.pixels[static_cast<std::size_t>(y * 9 + x)]);
  }
  EXPECT_EQ(coverImage(nine, 3, 2).pixels, resizeImage(five, 3, 2).pixels);
  // A region of exactly the target size is cut, not resampled.
  EXPECT_EQ(coverImage(
                makeImage(5, 4, std::vector<std::uint8_t>(noise.begin(), noise.begin() + 20)), 4, 4)
                .pixels,
            cropCentre(
                makeImage(5, 4, std::vector<std::uint8_t>(noise.begin(), noise.begin() + 20)), 4, 4)
                .pixels);

  // Names must survive the way from text to value and back. The ASSERT comes before the
  // dereference because reading an empty optional is undefined.
  for (const char* name : {"none", "crop", "resize", "cover"}) {
    ASSERT_TRUE(parseFit(name).has_value()) << name;
    EXPECT_STREQ(fitName(*parseFit(name)), name);
  }
  EXPECT_FALSE(parseFit("square").has_value());
  EXPECT_FALSE(parseFit("").has_value());
}

TEST(InputFiles, WhichNamesAFolderWalkTakes) {
  using K = InputKinds;
  // The flag raw is what lets .bin files in, and it does so only where templates are taken at all.
  struct Case {
    const char* name;
    K kinds;
    bool raw;
    bool taken;
  };
  // The last extension decides, whatever its case: a.b.pgm is taken and a.png.txt is not. A name
  // that starts with a dot is left out even with an image extension, and a bare "png" has no
  // extension. Galleries need the widest kind; asking for templates does not bring them in.
  const Case cases[] = {
      {"a.png", K::kImages, false, true},
      {"A.JPEG", K::kImages, false, true},
      {"a.b.pgm", K::kImages, false, true},
      {"a.ppm", K::kImages, false, true},
      {"a.pnm", K::kImages, false, true},
      {"a.jpg", K::kImages, false, true},
      {".a.png", K::kImages, false, false},
      {"png", K::kImages, false, false},
      {"manifest.csv", K::kImages, false, false},
      {"a.orv", K::kImages, false, false},
      {"a.orv", K::kImagesAndTemplates, false, true},
      {"a.bin", K::kImagesAndTemplates, false, false},
      {"a.bin", K::kImagesAndTemplates, true, true},
      {"g.orvg", K::kImagesAndTemplates, false, false},
      {"g.orvg", K::kImagesTemplatesAndGalleries, false, true},
      {"a.png.txt", K::kImagesTemplatesAndGalleries, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isInputName(c.name, c.kinds, c.raw), c.taken) << c.name;
  }
  // The folder and the last extension are dropped, so "b.c" keeps its inner dot. A leading dot
  // starts a name and not an extension, which leaves ".hidden" whole.
  EXPECT_EQ(fileStem("a/b.c.png"), "b.c");
  EXPECT_EQ(fileStem(".hidden"), ".hidden");
}

TEST(TemplateFile, RoundTripAndRefusals) {
  Configuration config;
  std::vector<std::uint8_t> templ(1296);
  for (std::size_t i = 0; i < templ.size(); ++i) {
    // The cast keeps the low 8 bits. As 31 is odd, 256 successive bytes all differ, so a template
    // read back from a wrong offset would not compare equal.
    templ[i] = static_cast<std::uint8_t>(i * 31);
  }
  const std::vector<std::uint8_t> file = encodeTemplateFile(config, templ);
  ASSERT_EQ(file.size(), kTemplateHeaderBytes + 1296);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(decodeTemplateFile(file, config, 1296, out), "");
  EXPECT_EQ(out, templ);

  // The scale step is compared bit for bit.
  Configuration near = config;
  // The next float above 0.5 is larger by 2^-24, about 0.00000006. The message has to print enough
  // digits to tell the two apart, or it would read as 0.5 against an expected 0.5.
  near.scaleStep = std::nextafter(0.5f, 1.0f);
  EXPECT_EQ(decodeTemplateFile(encodeTemplateFile(near, templ), config, 1296, out),
            "template of another configuration: scale-step 0.50000006 (expected 0.5)");
  // Two fields differ at once, and the refusal must list both instead of stopping at the first.
  Configuration two = config;
  two.imageWidth = 64;
  two.orientationCount = 8;
  EXPECT_EQ(decodeTemplateFile(encodeTemplateFile(two, templ), config, 1296, out),
            "template of another configuration: width 64 (expected 128), "
            "orientations 8 (expected 16)");
  // Every field is compared, each named by its option.
  const struct {
    // A pointer to member lets one loop change one field at a time. A new integer field of
    // Configuration has to be added to this table by hand to be covered.
    std::int32_t Configuration::*field;
    const char* name;
  } fields[] = {{&Configuration::firstScale, "first-scale"},
                {&Configuration::scaleCount, "scales"},
                {&Configuration::orientationCount, "orientations"},
                {&Configuration::imageWidth, "width"},
                {&Configuration::imageHeight, "height"},
                {&Configuration::marginX, "margin-x"},
                {&Configuration::marginY, "margin-y"},
                {&Configuration::stepX, "step-x"},
                {&Configuration::stepY, "step-y"}};
  for (const auto& f : fields) {
    Configuration other = config;
    other.*f.field += 1;
    const std::string error =
        decodeTemplateFile(encodeTemplateFile(other, templ), config, 1296, out);
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. The space after the name makes sure that the whole option name matched.
    EXPECT_EQ(error.rfind(std::string("template of another configuration: ") + f.name + " ", 0), 0u)
        << error;
  }
  std::vector<std::uint8_t> negative = file;
  // Byte 51 is the last of the 52-byte header and the most significant byte of the little-endian
  // length. 1296 is 0x00000510, and 0xff on top makes it 0xff000510, which as a signed number is
  // -16777216 + 1296 = -16775920.
  negative[51] = 0xff;
  EXPECT_EQ(decodeTemplateFile(negative, config, 1296, out),
            "template length -16775920 in the header, this configuration gives 1296");
  EXPECT_EQ(out, templ);  // untouched by refusals

  // Every size around the header's and the whole file's.
  const auto cut = [&](std::size_t size) {
    // Gives the first `size` bytes of the file. The min keeps the end iterator inside the file
    // when `size` is larger, and the resize below then pads with zeros: 1349 gives the whole file
    // and one extra byte.
    std::vector<std::uint8_t> part(
        file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(size, file.size())));
    part.resize(size, 0);
    return decodeTemplateFile(part, config, 1296, out);
  };
  const std::string shortHeader = " bytes, shorter than its 52-byte header)";
  // Three bytes cannot match the magic and are refused for that. Seven get past the magic and fail
  // on the header length, so the order of the two checks shows in the messages.
  EXPECT_EQ(cut(3), "not a template file (wrong magic)");
  EXPECT_EQ(cut(7), "truncated template file (7" + shortHeader);
  EXPECT_EQ(cut(51), "truncated template file (51" + shortHeader);
  // With 52 bytes the header is whole and the template missing, so the message changes to the full
  // size expected: 52 + 1296 = 1348.
  EXPECT_EQ(cut(52), "truncated template file (52 bytes, expected 1348)");
  EXPECT_EQ(cut(1347), "truncated template file (1347 bytes, expected 1348)");
  // Has to stand before the cut at 1348, which succeeds and writes the template again, and would
  // hide a refusal that had changed the output.
  EXPECT_EQ(out, templ);
  EXPECT_EQ(cut(1348), "");
  EXPECT_EQ(cut(1349),
            "1 byte after the template (a template file of this configuration has 1348 bytes)");
  EXPECT_EQ(cut(1350),
            "2 bytes after the template (a template file of this configuration has 1348 bytes)");
}

TEST(Weights, ParseTable) {
  struct Case {
    std::string text;
    std::vector<std::int32_t> weights;
    std::string error;
  };
  // Spaces, tabs, CR and LF separate the numbers, and # hides the rest of its line. A vertical tab
  // is no separator and stays in the token that is refused. Leading zeros do not count against the
  // range, so twelve digits can still mean 2. Lines count from 1 with blank ones included, and the
  // first bad token is the one reported: 0x10, not the lone signs after it. The UTF-16 literal is
  // split after \xfe because the escape would otherwise take the 4 as another hex digit.
  const Case cases[] = {
      {"", {}, ""},
      {"1 2 3", {1, 2, 3}, ""},
      {"# header\n-4\t5\r\n6 # tail\n+7", {-4, 5, 6, 7}, ""},
      {"2147483647 -2147483648 000000000002", {INT32_MAX, INT32_MIN, 2}, ""},
      {"1\n2147483648", {}, "line 2: '2147483648' is not a 32-bit decimal integer"},
      {"1\n-2147483649", {}, "line 2: '-2147483649' is not a 32-bit decimal integer"},
      {"1x", {}, "line 1: '1x' is not a 32-bit decimal integer"},
      {"\n\n0.5", {}, "line 3: '0.5' is not a 32-bit decimal integer"},
      {"0x10 - +", {}, "line 1: '0x10' is not a 32-bit decimal integer"},
      {"1\n\v2", {}, "line 2: '\\x0b2' is not a 32-bit decimal integer"},
      // UTF-16 "4\n": the NUL bytes are not separators.
      {std::string("\xff\xfe"
                   "4\0\n\0",
                   6),
       {},
       "line 1: '\\xff\\xfe4\\x00' is not a 32-bit decimal integer"},
      {"1\n2\n\xef\xbc\x93",
       {},
       "line 3: '\\xef\\xbc\\x93' is not a 32-bit decimal integer"},  // fullwidth 3
  };
  for (const Case& c : cases) {
    std::vector<std::int32_t> weights;
    const std::string error = parseWeights(c.text, weights);
    EXPECT_EQ(error, c.error) << c.text;
    // The weights are compared after a success only; what a refused text leaves in the vector is
    // not fixed by this test.
    if (error.empty()) {
      EXPECT_EQ(weights, c.weights) << c.text;
    }
  }
}

TEST(Scoring, DefaultScaleAndThe32BitLimits) {
  // The default is template bytes x weight sum, here 1296 x 324, and 0 where that product is not a
  // positive 32-bit number. The limit is at 1657008: one more adds 1296 to 2147482368 and passes
  // 2147483647.
  EXPECT_EQ(defaultScoreScale(1296, 324), 419904);
  EXPECT_EQ(defaultScoreScale(16, 8), 128);
  EXPECT_EQ(defaultScoreScale(1296, 0), 0);                 // no default
  EXPECT_EQ(defaultScoreScale(1296, -5), 0);                // a negative product
  EXPECT_EQ(defaultScoreScale(1296, 1657009), 0);           // beyond 32 bits
  EXPECT_EQ(defaultScoreScale(1296, 1657008), 2147482368);  // just within
  ScoreSettings s;
  // An empty path means unit weights, one per 4 template bytes: 1296 / 4 = 324.
  ASSERT_EQ(prepareScoring(1296, "", std::nullopt, 0, s), "");
  EXPECT_EQ(s.weights, std::vector<std::int32_t>(324, 1));
  EXPECT_EQ(s.scale, 419904);
  // 0x5a and 0xa5 are complements, so a and b disagree in every bit and score 0. Against itself, a
  // agrees in 1296 x 8 = 10368 bits.
  std::vector<std::uint8_t> a(1296, 0x5a), b(1296, 0xa5), c = a;
  c[0] ^= 0x07;  // three bits differ
  EXPECT_EQ(scoreTemplates(a, a, s), 10368);
  EXPECT_EQ(scoreTemplates(a, b, s), 0);
  EXPECT_EQ(scoreTemplates(a, c, s), 10365);
  // The scale works through a whole-number divisor, weight sum x bytes / scale: 419904 / 1000 =
  // 419, and 10368 / 419 = 24. At the default scale the divisor is 1, which is why a score there
  // is the count of agreeing bits.
  ASSERT_EQ(prepareScoring(1296, "", 1000, 0, s), "");
  EXPECT_EQ(scoreTemplates(a, a, s), 24);
  EXPECT_EQ(prepareScoring(1296, "", 0, 0, s), "--score-scale must not be 0");
  // Here the divisor would be 4 x 16 / 1000 = 0, so the settings are refused before a score could
  // divide by it.
  EXPECT_EQ(prepareScoring(16, "", 1000, 0, s),
            "no score with these weights and --score-scale: the weight sum 4 "
            "times 16 bytes must reach the score scale 1000 in magnitude");
}

TEST(Scoring, RangeDescriptionAndThresholdsAgainstOrvMatch) {
  struct Case {
    std::vector<std::int32_t> weights;
    std::optional<std::int32_t> scale;
    std::int32_t offset;
    const char* text;
  };
  // The weights become 3, -2, 3, 3. With 32 bits to a word the highest sum is 9 x 32 = 288 and the
  // lowest -2 x 32 = -64, the range expected in the third case.
  std::vector<std::int32_t> mixed(4, 3);
  mixed[1] = -2;
  // At scale 20 the divisor is 64 / 20 = 3 in whole numbers, so full agreement gives 128 / 3 = 42
  // and not 40. An offset of 160 over 16 bytes takes 10 off each score, which turns 0 ... 128 into
  // -10 ... 118.
  const Case cases[] = {
      {{1, 1, 1, 1}, std::nullopt, 0, "0 ... 128 agreeing bits"},
      {{2, 2, 2, 2}, std::nullopt, 0, "0 ... 256 weighted agreeing bits"},
      {mixed, std::nullopt, 0, "-64 ... 288 weighted agreeing bits"},
      {{1, 1, 1, 1}, 20, 0, "0 ... 42 at score scale 20, offset 0"},
      {{1, 1, 1, 1}, std::nullopt, 16 * 10, "-10 ... 118 at score scale 64, offset 160"},
      // A negative scale turns the scores round: full agreement is the lowest.
      {{1, 1, 1, 1}, -20, 0, "-42 ... 0 at score scale -20, offset 0"},
  };
  for (const Case& k : cases) {
    ScoreSettings s;
    s.weights = k.weights;
    std::int64_t sum = 0;
    for (std::int32_t w : k.weights) sum += w;
    // With no scale given, the default of 16 x the weight sum is used: 64 for unit weights and 16
    // x 7 = 112 for the mixed ones.
    s.scale = k.scale.value_or(defaultScoreScale(16, sum));
    s.offset = k.offset;
    ASSERT_EQ(checkScoring(16, s), "");
    EXPECT_EQ(describeScale(16, s), k.text);
    // The extremes: agree on every word of positive weight and on no word
    // of negative weight, and the other way round (the highest and lowest
    // scores, or the other way round for a negative scale).
    std::vector<std::uint8_t> zero(16, 0), best(16, 0), worst(16, 0xff);
    // Both are compared with an all-zero template, so a word of 0x00 agrees in its 32 bits and a
    // word of 0xff in none.
    for (std::size_t w = 0; w < 4; ++w) {
      std::fill_n(best.begin() + 4 * w, 4, k.weights[w] < 0 ? 0xff : 0);
      std::fill_n(worst.begin() + 4 * w, 4, k.weights[w] < 0 ? 0 : 0xff);
    }
    // The range is computed from the settings alone and must match scores really obtained from
    // templates. Max and min are needed because a negative scale makes the best agreement the
    // lowest score.
    const ScoreRange range = scoreRange(16, s);
    const std::int32_t a = scoreTemplates(zero, best, s), b = scoreTemplates(zero, worst, s);
    EXPECT_EQ(range.highest, std::max(a, b)) << k.text;
    EXPECT_EQ(range.lowest, std::min(a, b)) << k.text;
    // Both ends of the range are valid thresholds; one step outside on either side is refused.
    EXPECT_EQ(checkThreshold(16, s, range.lowest), "");
    EXPECT_EQ(checkThreshold(16, s, range.highest), "");
    EXPECT_EQ(
        checkThreshold(16, s, range.highest + 1),
        "threshold " + std::to_string(range.highest + 1) + " is outside the scores " + k.text);
    EXPECT_NE(checkThreshold(16, s, range.lowest - 1), "");
  }
}

TEST(Scoring, WeightFilesUpToThe32BitLimits) {
  struct Case {
    std::vector<std::int32_t> weights;
    const char* error;
  };
  // A named string that outlives the table, because the cases keep plain pointers into it.
  const std::string overflow = "the weights are too large: the 32-bit score sums would overflow";
  // 324 x 5114 x 1296 bytes fits 32 bits, 324 x 5115 x 1296 does not; mixed
  // signs keep the weight sum small but not the sum of weight x 32 bits.
  std::vector<std::int32_t> mixed(324, 400000);
  // 163 weights of -400000 and 161 of 400000 sum to -800000, and that times 1296 still fits 32
  // bits. The magnitudes over 32 bits come to 324 x 400000 x 32 = 4147200000, which does not, so a
  // check of the weight sum alone would let this case through.
  for (std::size_t i = 0; i < 163; ++i) {
    mixed[i] = -400000;
  }
  // Weights of magnitude 67108863 in all sum to 2^31 - 32 over 32 bits,
  // one more to 2^31, with a weight sum of 323 and 324.
  std::vector<std::int32_t> largest(324, 1);
  // 33554271 + 33554270 + 322 ones = 67108863 in magnitude. The two large weights nearly cancel,
  // which keeps the default scale small and leaves the sum of magnitudes as the one limit being
  // tried.
  largest[0] = 33554271;
  largest[1] = -33554270;
  std::vector<std::int32_t> pastLargest = largest;
  pastLargest[0] = 33554272;
  const Case cases[] = {
      {std::vector<std::int32_t>(324, 5114), ""},
      {largest, ""},
      {pastLargest, overflow.c_str()},
      {std::vector<std::int32_t>(324, 5115), overflow.c_str()},
      {mixed, overflow.c_str()},
      {std::vector<std::int32_t>(323, 1), "323 weights, expected 324 (one per 4 template bytes)"},
  };
  const std::string path = testing::TempDir() + "orv_cli_weights.txt";
  for (const Case& c : cases) {
    // prepareScoring takes a path, so each case goes through a real file, rewritten from empty
    // with one weight per line.
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    for (std::int32_t w : c.weights) {
      std::fprintf(file, "%d\n", w);
    }
    // Closing flushes the buffered text; without it prepareScoring could read a file that is still
    // short.
    std::fclose(file);
    ScoreSettings s;
    std::string error = prepareScoring(1296, path, std::nullopt, 0, s);
    // Errors about the file's content start with its path. The prefix and its ": " are cut off so
    // that the expected texts do not depend on the temporary folder.
    if (error.rfind(path + ": ", 0) == 0) {
      error.erase(0, path.size() + 2);
    }
    EXPECT_EQ(error, c.error) << c.weights.size();
    if (error.empty()) {
      EXPECT_EQ(s.weights, c.weights);
    }
  }
  std::remove(path.c_str());
}

TEST(Calibration, RowsByFallingRateAndTheRowOfARequestedRate) {
  Calibration c;
  ASSERT_EQ(parseCalibration(R"({"orv_calibration": 1, "template_bytes": 8, "score_scale": 25,
      "score_offset": -3, "weights": [2, 3], "extra": {"ignored": true},
      "table": [{"fmr": 1e-3, "threshold": 70, "method": "tail model"},
                {"fmr": 0.1, "threshold": 55, "measured": true},
                {"fmr": 0.01, "threshold": 61, "method": "bound", "measured": false}]})",
                             c),
            "");
  EXPECT_EQ(c.templateBytes, 8);
  EXPECT_EQ(c.scoreScale, 25);
  EXPECT_EQ(c.scoreOffset, -3);
  EXPECT_EQ(c.weights, (std::vector<std::int32_t>{2, 3}));
  // The rows are given as 0.001, 0.1, 0.01 and must come out with the highest rate first. The
  // unknown "extra" object is ignored, not refused.
  ASSERT_EQ(c.rows.size(), 3u);
  EXPECT_EQ(c.rows[0].fmr, 0.1);
  EXPECT_EQ(c.rows[0].method, "measured");  // an older file's measured row
  // A row that names its method is kept even with "measured" set to false; the flag matters for
  // rows without a method.
  EXPECT_EQ(c.rows[1].method, "bound");
  EXPECT_EQ(c.rows[2].threshold, 70);
  struct Case {
    double fmr;
    std::int32_t threshold;  // 0: no row
  };
  // The row chosen is the one with the highest rate not above the request, so the result is never
  // laxer than asked: 0.05 falls to the 0.01 row, and 0.0099 already needs the 0.001 row. Below
  // the lowest rate in the table there is no row.
  for (const Case& k : {Case{0.5, 55}, Case{0.1, 55}, Case{0.05, 61}, Case{0.01, 61},
                        Case{0.0099, 70}, Case{1e-3, 70}, Case{9e-4, 0}}) {
    const CalibrationRow* row = rowForFmr(c, k.fmr);
    EXPECT_EQ(row == nullptr ? 0 : row->threshold, k.threshold) << k.fmr;
  }
}

TEST(Calibration, ModelOnlyRowsOfOlderFilesAreLeftOutAndTheRefusalSaysWhatIsBacked) {
  Calibration c;
  // Set before parsing and still there afterwards, since the refusal text below names it.
  c.origin = "old.json";
  ASSERT_EQ(parseCalibration(R"({"orv_calibration": 1, "template_bytes": 8, "score_scale": 25,
      "score_offset": 0, "source": {"impostor_pairs": 900},
      "table": [{"fmr": 0.1, "threshold": 55, "measured": true},
                {"fmr": 1e-3, "threshold": 56, "measured": false}, {"fmr": 1e-4, "threshold": 57}]})",
                             c),
            "");
  ASSERT_EQ(c.rows.size(), 1u);
  // One row says it was not measured and one says nothing of either kind. Both are dropped but
  // counted, so that the refusal can tell an unbacked rate from one that was never listed.
  EXPECT_EQ(c.unbackedRows, 2u);
  EXPECT_EQ(rowForFmr(c, 1e-3), nullptr);
  EXPECT_EQ(unbackedFmr(c, 1e-3),
            "the old.json calibration backs FMR down to 0.1 from 900 impostor pairs, not 0.001; "
            "use --fmr 0.1 or above, or calibrate with more impostor pairs");
  // Parses into the same object again: the row kept from the first text must not remain next to
  // the new, empty table.
  ASSERT_EQ(parseCalibration(R"({"orv_calibration": 1, "template_bytes": 8, "score_scale": 25,
      "score_offset": 0, "table": [{"fmr": 1e-3, "threshold": 56, "measured": false}]})",
                             c),
            "");
  EXPECT_TRUE(c.rows.empty());
  // With no row left there is no rate to suggest, so even a request for 0.5 is answered with the
  // advice to recalibrate.
  EXPECT_NE(unbackedFmr(c, 0.5).find("recalibrate"), std::string::npos);
  // An unknown method name makes the whole file invalid, unlike a row without one, which is merely
  // left out.
  EXPECT_NE(parseCalibration(R"({"orv_calibration": 1, "template_bytes": 8, "score_scale": 25,
      "score_offset": 0, "table": [{"fmr": 1e-3, "threshold": 56, "method": "guess"}]})",
                             c),
            "");
}

TEST(Calibration, ScoringTakesTheFileConstantsAndRefusesOthers) {
  Calibration c;
  c.origin = "c.json";
  c.templateBytes = 8;
  c.scoreScale = 16;
  c.weights = std::vector<std::int32_t>{2, 3};
  ScoreSettings settings;
  // Nothing is given by the caller, so weights and scale come from the calibration. 8 template
  // bytes make two words, hence two weights.
  ASSERT_EQ(calibratedScoring(c, 8, std::nullopt, std::nullopt, std::nullopt, settings), "");
  EXPECT_EQ(settings.weights, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(settings.scale, 16);
  // Values given by the caller are accepted when they equal the calibration's, because its
  // thresholds hold only for scores computed with the same constants.
  ScoreSettings same{{2, 3}, 0, 0};
  EXPECT_EQ(calibratedScoring(c, 8, same, 16, 0, settings), "");
  ScoreSettings unit{{1, 1}, 0, 0};
  // From here each call departs from the calibration in one respect: the weights, the scale, the
  // offset, then the template size.
  EXPECT_NE(calibratedScoring(c, 8, unit, std::nullopt, std::nullopt, settings), "");
  EXPECT_NE(calibratedScoring(c, 8, std::nullopt, 17, std::nullopt, settings), "");
  EXPECT_NE(calibratedScoring(c, 8, std::nullopt, std::nullopt, 1, settings), "");
  EXPECT_NE(calibratedScoring(c, 12, std::nullopt, std::nullopt, std::nullopt, settings), "");
  // INT32_MAX / 16 is 134217727, and 32 agreeing bits of that weight sum to 4294967264, past the
  // 32-bit limit. Weights from a calibration file pass through the same overflow check as others.
  c.weights = std::vector<std::int32_t>{INT32_MAX / 16, 1};  // 32 x weight overflows
  EXPECT_NE(calibratedScoring(c, 8, std::nullopt, std::nullopt, std::nullopt, settings), "");
}

TEST(Calibration, BuiltInIsTheFineScaleOfUnitWeights) {
  Calibration c;
  // An empty path selects the calibration compiled into the tool, so no file is needed.
  ASSERT_EQ(loadCalibration("", c), "");
  EXPECT_EQ(c.origin, "built-in");
  EXPECT_EQ(c.templateBytes, 1296);
  EXPECT_EQ(c.scoreScale, 324 * 1296);  // a score is the count of agreeing bits
  EXPECT_EQ(c.scoreOffset, 0);
  EXPECT_FALSE(c.weights.has_value());
  // Rates must fall strictly and thresholds must not fall with them; a stricter rate with a lower
  // threshold would accept more impostors. Starting at 1 also keeps the index i - 1 valid.
  for (std::size_t i = 1; i < c.rows.size(); ++i) {
    EXPECT_LT(c.rows[i].fmr, c.rows[i - 1].fmr);
    EXPECT_GE(c.rows[i].threshold, c.rows[i - 1].threshold);
  }
  EXPECT_EQ(c.unbackedRows, 0u);
  // An ASSERT, since the next line dereferences the row.
  ASSERT_NE(rowForFmr(c, 1e-3), nullptr);
  EXPECT_EQ(rowForFmr(c, 1e-3)->method, "measured");
}

// The reference configuration has 16 orientations, a 9 x 9 grid and
// 128 x 128 images: turns up to half the orientations, moves below the grid
// size, rotations up to 180 degrees either way, zooms from 0.25 to 4, shifts
// up to half the image and 4096 variants of a probe, each accepted at its
// limit and refused past it.
TEST(Tolerance, LimitsAcceptedAtTheirValueAndRefusedOnePast) {
  // The limits on turns and moves depend on the extractor's orientations and grid, so the check
  // needs a valid extractor and not just the tolerance.
  const Extractor extractor{Configuration{}};
  ASSERT_TRUE(extractor.valid());
  std::vector<double> rotations240;  // no 0: with the identity, 241 resamplings
  for (int d = 1; d <= 120; ++d) {
    rotations240.push_back(d);
    rotations240.push_back(-d);
  }
  std::vector<std::int32_t> turns17;
  // -8 to 8 is 17 values with 0 among them, so no identity is added and the structures stay at 17.
  for (int t = -8; t <= 8; ++t) turns17.push_back(t);
  struct Case {
    // The lists are, in order, rotations, zooms, shifts, turns and moves; an empty one leaves that
    // dimension at its identity.
    Tolerance tolerance;
    // The product of the list lengths, with shifts and moves counted once for each axis, plus one
    // for the identity if the lists do not contain it. Shifts {-64, 64} give 2 x 2 + 1 = 5, while
    // moves {-8, 0} give 2 x 2 = 4, since (0, 0) is already there.
    std::size_t variants;
    bool accepted;
  };
  const Case cases[] = {
      {{{}, {}, {}, {8}, {}}, 2, true},
      {{{}, {}, {}, {-8}, {}}, 2, true},
      {{{}, {}, {}, {9}, {}}, 2, false},
      {{{}, {}, {}, {-9}, {}}, 2, false},
      {{{}, {}, {}, {}, {8}}, 2, true},
      {{{}, {}, {}, {}, {-8, 0}}, 4, true},
      {{{}, {}, {}, {}, {9}}, 2, false},
      {{{}, {}, {}, {}, {-9}}, 2, false},
      // Rotations, zooms and shifts (half the 128-pixel image) at their
      // bounds and past them.
      {{{-180, 180}, {}, {}, {}, {}}, 3, true},
      {{{180.001}, {}, {}, {}, {}}, 2, false},
      {{{-180.001}, {}, {}, {}, {}}, 2, false},
      {{{}, {0.25, 4}, {}, {}, {}}, 3, true},
      {{{}, {0.249}, {}, {}, {}}, 2, false},
      {{{}, {4.001}, {}, {}, {}}, 2, false},
      {{{}, {}, {-64, 64}, {}, {}}, 5, true},
      {{{}, {}, {64.5}, {}, {}}, 2, false},
      {{{}, {}, {-64.5}, {}, {}}, 2, false},
      // 4 x 4 x 4 x 4 resamplings times 1 x 4 x 4 structures
      {{{0, 1, 2, 3}, {1, 1.1, 1.2, 1.3}, {0, 1, 2, 3}, {}, {0, 1, 2, 3}}, 4096, true},
      // 241 resamplings times 17 structures
      {{rotations240, {}, {}, turns17, {}}, 4097, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolerance.describe());
    ASSERT_EQ(c.tolerance.count(), c.variants);
    // Each variant pairs one resampling with one structure, so the two lists must multiply to the
    // count. In the 4096 case that is 256 resamplings x 16 structures.
    EXPECT_EQ(c.tolerance.structures().size() * c.tolerance.resamplings().size(), c.variants);
    const std::string why = checkTolerance(c.tolerance, extractor);
    EXPECT_EQ(why.empty(), c.accepted) << why;
  }
}

TEST(Json, PathsKeepTheirBytes) {
  struct Case {
    std::string path, json;
  };
  const Case cases[] = {
      {"plain/path.orv", R"({"file":"plain/path.orv"})"},
      {"a\"b\\c\t\x01", R"({"file":"a\"b\\c\t\u0001"})"},
      {"caf\xc3\xa9", "{\"file\":\"caf\xc3\xa9\"}"},
      // Not UTF-8: U+FFFD in "file", every byte in "fileHex".
      {"bad\xff\xc3", "{\"file\":\"bad\xef\xbf\xbd\xef\xbf\xbd\",\"fileHex\":\"626164ffc3\"}"},
      {"\xed\xa0\x80",  // a UTF-16 surrogate
       "{\"file\":\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"fileHex\":\"eda080\"}"},
  };
  for (const Case& c : cases) {
    // Dumped without indentation, and with the handler that replaces invalid UTF-8; the default
    // handler of the JSON library would throw on the paths that are not UTF-8.
    EXPECT_EQ(fileObject(c.path).dump(-1, ' ', false, Json::error_handler_t::replace), c.json);
    // "fileHex" appears exactly for the paths that are not valid UTF-8, so its presence in the
    // expected text tells what isValidUtf8 must return.
    EXPECT_EQ(isValidUtf8(c.path), c.json.find("Hex") == std::string::npos) << c.path;
  }
  EXPECT_EQ(jsonText(fileObject("x")), "{\n  \"file\": \"x\"\n}\n");

  // Each bound of UTF-8's ranges on its side and one past it.
  const std::pair<const char*, bool> bounds[] = {
      {"\x7F", true},
      {"\x80", false},
      {"\xC1\xBF", false},
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xE0\x9F\xBF", false},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},
      {"\xED\xBF\xBF", false},
      {"\xEE\x80\x80", true},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false},
      {"\xF0\x90\x80", false},
  };
  // The refused sequences are a lone continuation byte, overlong forms (C1 BF, E0 9F BF, F0 8F BF
  // BF), the surrogate U+DFFF (ED BF BF), a value past U+10FFFF (F4 90 80 80) and a four-byte
  // character cut after three bytes.
  for (const auto& [text, valid] : bounds) {
    // PrintToString escapes the bytes, so that a failure on invalid text can still be read.
    EXPECT_EQ(isValidUtf8(text), valid) << ::testing::PrintToString(std::string(text));
  }
}

TEST(Batch, FinishesInInputOrderWhateverTheThreads) {
  constexpr std::size_t kCount = 24;
  // Ints and not bools: a vector<bool> packs its elements into shared words, and workers setting
  // neighbouring ones at the same time would race.
  std::vector<int> worked(kCount, 0);
  std::vector<std::size_t> order;
  std::mutex mutex;
  runBatch(
      kCount, 6,
      [&](std::size_t i) {
        // Later items finish first.
        std::this_thread::sleep_for(std::chrono::milliseconds(kCount - i));
        // Each worker writes its own element, so this needs no lock.
        worked[i] = 1;
      },
      [&](std::size_t i) {
        // The lock guards `order` without assuming which thread makes the call.
        std::lock_guard<std::mutex> lock(mutex);
        // Finishing an item requires its work to be done, even though item 0 sleeps 24 ms and item
        // 23 only 1 ms.
        EXPECT_EQ(worked[i], 1);
        order.push_back(i);
      });
  std::vector<std::size_t> expected(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    expected[i] = i;
  }
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace orvcli

// The safe write of every file the command and the Python package write:
// its system calls in the order that makes it crash-safe, for a new file and
// for one it replaces.
TEST(SafeWrite, SystemCallsInOrder) {
  // The process id keeps test runs that share a temporary folder apart.
  const std::string folder = ::testing::TempDir() + "orv-safe-write-" + std::to_string(getpid());
  // A folder left over from an earlier run with the same id would turn the first write into a
  // replacement and add calls to its sequence.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/t.orv";
  const std::vector<std::uint8_t> bytes = {'O', 'R', 'V', 'T', 1, 2, 3};
  orv::files::WriteRules rules;
  // The same four bytes open the data above, so the file written in the first pass carries this
  // signature when the second pass replaces it.
  rules.signature = "ORVT";
  // The data is flushed before the rename, so that after a crash the final name cannot refer to
  // content that never reached the disk. The second open, fsync and close act on the folder, which
  // is what makes the rename itself last.
  const std::vector<std::string> tail = {"write", "fsync", "close", "rename",
                                         "open",  "fsync", "close"};
  // The order matters: the first pass creates the file that the second one replaces.
  for (const bool replacing : {false, true}) {
    // Lives for one pass. Its constructor installs the recording calls and its destructor takes
    // them out, so each pass starts with an empty list.
    orv::test::RecordedCalls recorded;
    ASSERT_EQ(orvcli::writeFileAtomically(path, bytes, rules), "");
    std::vector<std::string> want = {"open"};
    // A replacement first takes over the owner and the mode, before any data is written. The owner
    // comes first because changing it can clear the set-id bits of the mode.
    if (replacing) want.insert(want.end(), {"fchown", "fchmod"});
    want.insert(want.end(), tail.begin(), tail.end());
    // An ASSERT, because the indexes below are valid only when the sequence has the expected
    // length.
    ASSERT_EQ(recorded.names(), want) << (replacing ? "replacing" : "new");
    const auto& c = recorded.calls();
    // The index of "write": 8 - 7 = 1 for a new file and 10 - 7 = 3 for a replacement, where the
    // two ownership calls come before it.
    const std::size_t written = want.size() - tail.size();
    EXPECT_EQ(c[written + 1].fd, c[0].fd);  // the file's own fsync
    // The rename must move the very file that was opened and written, onto the path the caller
    // asked for.
    EXPECT_EQ(c[written + 3].path, c[0].path);
    EXPECT_EQ(c[written + 3].to, path);
    EXPECT_EQ(c[written + 4].path, folder);
    EXPECT_EQ(c[written + 5].fd, c[written + 4].fd);  // the folder's fsync
  }
  std::filesystem::remove_all(folder);
}

// Identifiers of older gallery files are printed with their control
// characters escaped, so that no row or terminal can be spoofed.
TEST(Printable, ControlCharactersAreEscaped) {
  // Bytes below 0x20, 0x7f and the two-byte controls up to U+009F are shown as \x and two hex
  // digits for each byte. U+00A0, the first character after them, stays as it is, and so do plain
  // spaces. The c1 literal is split because the 2 after \x9B would otherwise be read as part of
  // the escape.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {{"alice", "alice"},
               {"z\xC3\xA9ro", "z\xC3\xA9ro"},  // é stays
               {"eve\n   0  mallory", "eve\\x0a   0  mallory"},
               {"a\tb\x1b[2J\x7f", "a\\x09b\\x1b[2J\\x7f"},
               {"c1\xC2\x9B"
                "2J",
                "c1\\xc2\\x9b2J"},  // U+009B, the one-byte CSI
               {"nbsp\xC2\xA0", "nbsp\xC2\xA0"}};
  for (const auto& c : cases) EXPECT_EQ(orvcli::printable(c.text), c.shown) << c.text;
}
