/*
 * Checks the pictures made from PNG input: a wallpaper brought down to at most 900 wide, and a
 * backdrop 72 wide that keeps the background colours of a home screen and leaves out its icons.
 * Most tests paint an RgbaImage, encode it, pass it to the app and decode the result, so they
 * compare sizes and pixels and do not depend on how the PNG is packed. The steps behind the
 * backdrop, such as sample positions, dilation and rounding, are also tested directly with small
 * numbers.
 */
#include "app/wallpaper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "tests/app/png_files.h"

namespace {

using app_test::RgbaImage;

// The largest distance of any channel of any pixel from the colour; alpha
// must be 255 throughout.
int farthest_from(const RgbaImage& image, int r, int g, int b) {
  int farthest = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.at(x, y);
      // Channels differ by 255 at most, so 1000 fails any bound a caller could sensibly set.
      if (p[3] != 255) return 1000;
      farthest = std::max({farthest, std::abs(p[0] - r), std::abs(p[1] - g), std::abs(p[2] - b)});
    }
  }
  return farthest;
}

// A flat background with dark and light squares where icons would be,
// each with a lighter label line under it.
RgbaImage home_screen(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbaImage image = RgbaImage::filled(width, height, r, g, b);
  // Squares are an eighth of the width with a gap of the same size between them. At 120 x 120 that
  // is 15 pixels: rows start at 15, 45 and 75, columns at 7, 37, 67 and 97.
  const std::uint32_t icon = width / 8;
  for (std::uint32_t top = icon; top + 2 * icon < height; top += 2 * icon) {
    for (std::uint32_t left = icon / 2; left + icon < width; left += 2 * icon) {
      const bool dark = ((top / icon) + (left / icon)) % 2 == 0;
      for (std::uint32_t y = top; y < top + icon; ++y)
        for (std::uint32_t x = left; x < left + icon; ++x)
          image.set(x, y, dark ? 10 : 250, dark ? 10 : 240, dark ? 20 : 230);
      // The label is one pixel high, with a row of background between it and the icon. The outer
      // loop's bound of two icon heights keeps it inside the picture.
      for (std::uint32_t x = left; x < left + icon; ++x) image.set(x, top + icon + 1, 255, 255, 255);
    }
  }
  return image;
}

TEST(FitWallpaperTest, UpTo900WideTheBytesComeBackAsTheyAre) {
  // 900 is the largest width that is left alone. Equal bytes show that the picture was not encoded
  // anew.
  for (const std::uint32_t width : {900u, 320u}) {
    SCOPED_TRACE(width);
    const std::vector<std::uint8_t> png = app_test::encode_png(RgbaImage::filled(width, 7, 1, 2, 3), app_test::PngColours::rgb);
    EXPECT_THAT(app::fit_wallpaper(png), testing::Optional(png));
  }
}

TEST(FitWallpaperTest, WiderIsScaledTo900WithTheHeightInProportion) {
  const struct {
    std::uint32_t width, height, scaled_height;
  } cases[] = {
      {.width = 901, .height = 1000, .scaled_height = 999},  // 998.89
      {.width = 1800, .height = 3, .scaled_height = 2},      // 1.5, half away from zero
      {.width = 4000, .height = 1, .scaled_height = 1},      // 0.225, at least 1
  };
  // The filter's fixed-point weights may miss a flat colour by a step.
  const auto near = [](int want) { return testing::AllOf(testing::Ge(want - 1), testing::Le(want + 1)); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    auto fitted = app::fit_wallpaper(app_test::encode_png(RgbaImage::filled(c.width, c.height, 30, 120, 200)));
    ASSERT_TRUE(fitted);
    auto read = app_test::decode_png(*fitted);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 900u);
    EXPECT_EQ(read->height, c.scaled_height);
    if (c.scaled_height < 3) continue;  // every row meets the edge
    // A flat picture stays that colour inside.
    const std::uint8_t* middle = read->at(450, read->height / 2);
    // Colours may be off by one, but alpha has to be exactly 255.
    EXPECT_THAT(std::vector<std::uint8_t>(middle, middle + 4), testing::ElementsAre(near(30), near(120), near(200), 255));
  }
}

TEST(FitWallpaperTest, WhatDoesNotDecodeGivesNothing) {
  std::vector<std::uint8_t> png = app_test::encode_png(RgbaImage::filled(1000, 10, 1, 2, 3));
  // The end chunk of a PNG takes 12 bytes, so dropping 30 also cuts into what stands before it. At
  // 1000 wide the picture would have to be scaled.
  png.resize(png.size() - 30);
  EXPECT_EQ(app::fit_wallpaper(png), std::nullopt);
  const std::vector<std::uint8_t> small = app_test::encode_png(RgbaImage::filled(10, 10, 1, 2, 3));
  // The side of 10 is over the limit of 9, while its 100 pixels are well under 1000. The limits
  // thus apply even to a picture narrow enough to come back as it is.
  EXPECT_EQ(app::fit_wallpaper(small, app::picture::Limits{.max_side = 9, .max_pixels = 1000}), std::nullopt);
}

TEST(BackdropTest, TheBackdropIs72WideInThePreviewsProportions) {
  // The height is 72 times the preview's height over its width: 240 x 520 gives 72 * 520 / 240 =
  // 156.
  const struct {
    const char* name;
    RgbaImage preview;
    std::uint32_t height;
    int r, g, b;  // the colour everywhere
  } cases[] = {
      {.name = "square, flat with icons", .preview = home_screen(120, 120, 40, 90, 160), .height = 72, .r = 40, .g = 90,
       .b = 160},
      {.name = "phone-shaped, flat with icons", .preview = home_screen(240, 520, 200, 60, 90), .height = 156, .r = 200,
       .g = 60, .b = 90},
      {.name = "narrower than 120: a cell a pixel", .preview = home_screen(100, 200, 12, 200, 34), .height = 144,
       .r = 12, .g = 200, .b = 34},
      // 72 / 16 = 4.5 rounds up, as halves do away from zero.
      {.name = "a half in the height", .preview = RgbaImage::filled(16, 1, 90, 80, 70), .height = 5, .r = 90, .g = 80,
       .b = 70},
      {.name = "all transparent: black", .preview = RgbaImage::filled(120, 260, 255, 255, 255, 0), .height = 156,
       .r = 0, .g = 0, .b = 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backdrop = app::backdrop_from_preview(app_test::encode_png(c.preview));
    ASSERT_TRUE(backdrop);
    auto read = app_test::decode_png(*backdrop);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 72u);
    EXPECT_EQ(read->height, c.height);
    // No tolerance: a single pixel tinted by an icon or label would fail this.
    EXPECT_LE(farthest_from(*read, c.r, c.g, c.b), 0);
  }
}

TEST(BackdropTest, ColoursEaseFromTheTopSectorsToTheBottomOnes) {
  // Red above, blue below; the step between them is detail and left out.
  RgbaImage preview = RgbaImage::filled(120, 260, 220, 30, 30);
  // The lower half, rows 130 to 259, is painted over in blue.
  for (std::uint32_t y = 130; y < 260; ++y)
    for (std::uint32_t x = 0; x < 120; ++x) preview.set(x, y, 30, 30, 220);
  auto backdrop = app::backdrop_from_preview(app_test::encode_png(preview));
  ASSERT_TRUE(backdrop);
  auto read = app_test::decode_png(*backdrop);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->height, 156u);
  // The outermost rows must have the pure colours, with nothing of the other half mixed in.
  EXPECT_THAT(std::vector<std::uint8_t>(read->at(36, 0), read->at(36, 0) + 4), testing::ElementsAre(220, 30, 30, 255));
  EXPECT_THAT(std::vector<std::uint8_t>(read->at(36, 155), read->at(36, 155) + 4),
              testing::ElementsAre(30, 30, 220, 255));
  // In between, red falls as blue rises, row by row.
  for (std::uint32_t y = 1; y < 156; ++y) {
    SCOPED_TRACE(y);
    // Equal neighbours are allowed, so flat stretches at the top and bottom pass; a step in the
    // wrong direction does not.
    EXPECT_LE(read->at(36, y)[0], read->at(36, y - 1)[0]);
    EXPECT_GE(read->at(36, y)[2], read->at(36, y - 1)[2]);
  }
}

TEST(BackdropTest, UndecodablePreviewsGiveNothing) {
  EXPECT_EQ(app::backdrop_from_preview(std::vector<std::uint8_t>{1, 2, 3}), std::nullopt);
  EXPECT_EQ(app::wallpaper_blocking_task(core::WallpaperPicture::none()), std::nullopt);
}

TEST(BackdropTest, SamplePositionsEaseBetweenSampleCentres) {
  using app::backdrop_detail::sample_position;
  // Worked for index 35: its centre lies at 35.5 * 6 / 72 - 0.5 = 2.4583, between samples 2 and 3.
  // The fraction t = 0.4583 is eased as t * t * (3 - 2t), which gives 0.4376. Positions outside
  // the outer centres keep the colour of the nearest sample.
  const struct {
    std::size_t index, length, count;
    std::size_t first, second;
    double weight;
  } cases[] = {
      {.index = 0, .length = 72, .count = 6, .first = 0, .second = 1, .weight = 0},       // before the first centre
      {.index = 71, .length = 72, .count = 6, .first = 4, .second = 5, .weight = 1},      // after the last
      {.index = 35, .length = 72, .count = 6, .first = 2, .second = 3, .weight = 0.4376},  // s = 2.4583
      {.index = 5, .length = 10, .count = 1, .first = 0, .second = 0, .weight = 0},       // one sample
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const auto sample = sample_position(c.index, c.length, c.count);
    EXPECT_EQ(sample.first, c.first);
    EXPECT_EQ(sample.second, c.second);
    EXPECT_NEAR(sample.weight, c.weight, 0.001);
  }
}

TEST(BackdropTest, DilationSetsASquareWindowCutAtTheEdges) {
  using app::backdrop_detail::dilate_cells;
  // 5 x 4, one cell set at column 1, row 1.
  std::vector<bool> flags(20, false);
  // Cells are stored row by row, so row 1, column 1 of a grid 5 wide is index 6.
  flags[1 * 5 + 1] = true;
  auto text = [](const std::vector<bool>& cells) {
    std::string out;
    // A slash closes each row of five, so that a failure prints a readable grid.
    for (std::size_t i = 0; i < cells.size(); ++i) out += std::string(cells[i] ? "#" : ".") + (i % 5 == 4 ? "/" : "");
    return out;
  };
  EXPECT_EQ(text(dilate_cells(flags, 5, 4, 0)), "...../.#.../...../...../");
  // Radius 1 sets columns 0 to 2 and rows 0 to 2. Radius 3 would reach from -2 to 4 both ways,
  // which covers the whole grid once cut at its edges.
  EXPECT_EQ(text(dilate_cells(flags, 5, 4, 1)), "###../###../###../...../");
  EXPECT_EQ(text(dilate_cells(flags, 5, 4, 3)), "#####/#####/#####/#####/");
}

TEST(BackdropTest, RoundingIsHalfAwayFromZeroAndSaturates) {
  using app::backdrop_detail::round_to_int;
  EXPECT_EQ(round_to_int(0.5), 1);
  EXPECT_EQ(round_to_int(-0.5), -1);
  EXPECT_EQ(round_to_int(2.4999), 2);
  // Converting a double beyond the range of int is undefined in C++, so such values have to be
  // held at the limits first.
  EXPECT_EQ(round_to_int(1e300), INT_MAX);
  EXPECT_EQ(round_to_int(-1e300), INT_MIN);
}

}  // namespace
