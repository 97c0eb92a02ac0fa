/*
 * Checks reading a PNG's size from its header, decoding within limits, encoding and scaling. The
 * helpers from app_test encode the input and decode the output, so a mistake in the code under
 * test is not hidden by the same mistake on the other side of a round trip.
 */
#include "app/picture/picture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/app/png_files.h"

namespace {

using app::picture::Limits;
using app::picture::Rgba;
using app::picture::Size;
using app_test::RgbaImage;

std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h) {
  return app_test::encode_png(RgbaImage::filled(w, h, 10, 20, 30));
}

// A header that announces width x height and nothing after it.
std::vector<std::uint8_t> header_only(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> bytes = png_of(1, 1);
  // 33 bytes are the 8-byte signature and the 25 bytes of the IHDR chunk, so no pixel data is
  // left.
  bytes.resize(33);
  for (int i = 0; i < 4; ++i) {
    // Width and height are big-endian at offsets 16 and 20: 16384 becomes 00 00 40 00. The chunk's
    // checksum is left as it was, so png_size() has to accept a header whose checksum does not
    // match.
    bytes[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    bytes[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  return bytes;
}

TEST(PictureTest, TheHeaderGivesTheSizeBeforeAnythingIsDecoded) {
  EXPECT_EQ(app::picture::png_size(png_of(7, 3)), (Size{7, 3}));
  EXPECT_EQ(app::picture::png_size(header_only(16384, 4096)), (Size{16384, 4096}));
  const std::vector<std::uint8_t> small = png_of(2, 2);
  // The cut at 20 bytes falls after the width and before the height. The 40 bytes of 'x' are long
  // enough for a header, so it is their content that is refused.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {.name = "empty", .bytes = {}},
      {.name = "cut inside the header", .bytes = std::vector<std::uint8_t>(small.begin(), small.begin() + 20)},
      {.name = "zero width", .bytes = header_only(0, 5)},
      {.name = "not a PNG", .bytes = std::vector<std::uint8_t>(40, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::picture::png_size(c.bytes), std::nullopt);
  }
}

TEST(PictureTest, OnlyWholeValidPngsWithinTheLimitsDecode) {
  // At most 2048 pixels. 64 x 32 meets both limits exactly, 65 x 1 breaks the side limit with just
  // 65 pixels, and 64 x 33 keeps the sides but has 2112 pixels.
  const Limits limits{.max_side = 64, .max_pixels = 64 * 32};
  // A flipped byte in the compressed pixels (an ancillary chunk's bad
  // checksum is only a warning).
  std::vector<std::uint8_t> corrupt = png_of(8, 8);
  const auto idat = std::search(corrupt.begin(), corrupt.end(), std::begin("IDAT"), std::begin("IDAT") + 4);
  ASSERT_NE(idat, corrupt.end());
  // The match starts at the chunk's type, so offset 6 is the third byte of its data, just past the
  // two-byte zlib header.
  idat[6] ^= 0xff;
  const std::vector<std::uint8_t> whole = png_of(8, 8);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool decodes;
  } cases[] = {
      {.name = "within", .bytes = png_of(64, 32), .decodes = true},
      {.name = "one pixel too wide", .bytes = png_of(65, 1), .decodes = false},
      {.name = "one pixel too tall", .bytes = png_of(1, 65), .decodes = false},
      {.name = "too many pixels", .bytes = png_of(64, 33), .decodes = false},
      // Refused by its header alone: nothing this size is ever allocated.
      {.name = "a huge header", .bytes = header_only(16384, 16384), .decodes = false},
      {.name = "a damaged image", .bytes = corrupt, .decodes = false},
      {.name = "cut short", .bytes = std::vector<std::uint8_t>(whole.begin(), whole.end() - 20), .decodes = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::picture::decode_png(c.bytes, limits).has_value(), c.decodes);
  }
  EXPECT_FALSE(app::picture::decode_png(header_only(16384, 4097), app::picture::phone_picture_limits).has_value());
}

TEST(PictureTest, PixelsReadBackInStraightAlphaWhateverTheColourType) {
  RgbaImage image = RgbaImage::filled(3, 1, 0, 0, 0, 0);
  image.set(0, 0, 200, 100, 50, 255);
  image.set(1, 0, 200, 100, 50, 128);
  image.set(2, 0, 255, 255, 255, 0);
  auto decoded = app::picture::decode_png(app_test::encode_png(image), app::picture::phone_picture_limits);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixel(0, 0), (Rgba{200, 100, 50, 255}));
  // Premultiplied storage loses a little of a half-transparent colour.
  const Rgba half = decoded->pixel(1, 0);
  // Alpha survives exactly, the colours within 1. For red, 200 * 128 / 255 is stored as 100, and
  // 100 * 255 / 128 reads back as 199.
  EXPECT_EQ(half.a, 128);
  EXPECT_NEAR(half.r, 200, 1);
  EXPECT_NEAR(half.g, 100, 1);
  EXPECT_NEAR(half.b, 50, 1);
  // The white went in with alpha 0. Premultiplying makes its colour 0, so it cannot be recovered.
  EXPECT_EQ(decoded->pixel(2, 0), (Rgba{0, 0, 0, 0}));

  // The same pixels written without an alpha channel: each must come back with alpha 255, and the
  // white is now kept.
  auto opaque = app::picture::decode_png(app_test::encode_png(image, app_test::PngColours::rgb),
                                         app::picture::phone_picture_limits);
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->pixel(2, 0), (Rgba{255, 255, 255, 255}));
}

TEST(PictureTest, EncodingWritesAnEightBitRgbaPngThatLibpngReads) {
  auto picture = app::picture::Picture::blank(4, 2);
  ASSERT_TRUE(picture);
  // The last pixel of a picture that is wider than it is high, so swapped coordinates or a wrong
  // row length would show.
  picture->set_opaque(3, 1, 1, 2, 3);
  auto png = app::picture::encode_png(*picture);
  ASSERT_TRUE(png);
  // Makes sure that bytes 24 and 25, which follow the height in the header, can be read.
  ASSERT_GE(png->size(), 26u);
  EXPECT_EQ((*png)[24], 8) << "bit depth";
  EXPECT_EQ((*png)[25], 6) << "colour type RGBA";
  auto read = app_test::decode_png(*png);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 4u);
  EXPECT_EQ(read->height, 2u);
  EXPECT_THAT(std::vector<std::uint8_t>(read->at(3, 1), read->at(3, 1) + 4), testing::ElementsAre(1, 2, 3, 255));
  EXPECT_THAT(std::vector<std::uint8_t>(read->at(0, 0), read->at(0, 0) + 4), testing::ElementsAre(0, 0, 0, 0));
}

TEST(PictureTest, TheBestFilterIsACubicThatRingsAtASharpEdge) {
  // A cubic with negative lobes (Catmull-Rom) overshoots on both sides of a
  // step; a box or linear filter stays between the two levels.
  RgbaImage step = RgbaImage::filled(101, 20, 64, 64, 64);
  for (std::uint32_t y = 0; y < 20; ++y)
    for (std::uint32_t x = 50; x < 101; ++x) step.set(x, y, 192, 192, 192);
  auto source = app::picture::decode_png(app_test::encode_png(step), app::picture::phone_picture_limits);
  ASSERT_TRUE(source);
  // Halving the size moves the step from column 50 to about column 25, inside the range examined.
  // Row 5 of 10 keeps clear of the top and bottom edges.
  auto scaled = app::picture::draw_scaled(*source, 50, 10, 0.5);
  ASSERT_TRUE(scaled);
  std::uint8_t lowest = 255, highest = 0;
  // Away from the picture's own edges, where the filter meets transparency.
  for (std::uint32_t x = 3; x < 47; ++x) {
    EXPECT_EQ(scaled->pixel(x, 5).a, 255);
    lowest = std::min(lowest, scaled->pixel(x, 5).r);
    highest = std::max(highest, scaled->pixel(x, 5).r);
  }
  // Strict on both sides: a filter that stays between the levels gives 64 and 192 at best and
  // fails.
  EXPECT_LT(lowest, 64);
  EXPECT_GT(highest, 192);
}

}  // namespace
