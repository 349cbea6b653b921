// The PNG encoder: what it writes decodes (with libpng again) to the very
// pixels it was given, and bad sizes are refused.
#include <gtest/gtest.h>

#include <random>

#include "server/png_encoder.h"
#include "tests/screenshot/png_decode.h"

namespace corvane {
namespace {

// A picture that exercises every filter path: noise, flat runs and a gradient.
std::vector<std::uint8_t> sample_picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  // A fixed seed gives the same noise on each run, so a size that fails once fails again.
  std::mt19937 random(42);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      // Rows take turns: noise, then one flat colour, then a gradient. A picture one row high is
      // therefore noise alone.
      if (y % 3 == 0) {
        pixel[0] = static_cast<std::uint8_t>(random());
        pixel[1] = static_cast<std::uint8_t>(random());
        pixel[2] = static_cast<std::uint8_t>(random());
      } else if (y % 3 == 1) {
        pixel[0] = 0x1E;
        pixel[1] = 0x90;
        pixel[2] = 0xC8;
      } else {
        // The casts keep the low eight bits, so the gradient wraps: x = 40 gives 280, stored as
        // 24.
        pixel[0] = static_cast<std::uint8_t>(x * 7);
        pixel[1] = static_cast<std::uint8_t>(y * 11);
        pixel[2] = static_cast<std::uint8_t>(x + y);
      }
    }
  }
  return rgb;
}

TEST(PngEncoder, RoundTripsPicturesPixelForPixel) {
  struct Size {
    std::uint32_t width, height;
  };
  // Rows here take 3, 21, 192, 9 and 903 bytes. The odd lengths would show up any padding between
  // rows, since the pixels are packed without it.
  for (Size size : {Size{1, 1}, Size{7, 5}, Size{64, 3}, Size{3, 64}, Size{301, 203}}) {
    const std::vector<std::uint8_t> rgb = sample_picture(size.width, size.height);
    auto png = encode_png_rgb(rgb, size.width, size.height);
    ASSERT_TRUE(png.has_value()) << png.error();
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto decoded = testing::decode_png(*png);
    ASSERT_TRUE(decoded.has_value()) << size.width << "x" << size.height;
    EXPECT_EQ(decoded->width, size.width);
    EXPECT_EQ(decoded->height, size.height);
    // decode_png asks libpng for RGB whatever the file holds, so equal pixels alone would not
    // prove the stored format. These two values come from the file's header.
    EXPECT_EQ(decoded->color_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(decoded->bit_depth, 8);
    EXPECT_EQ(decoded->rgb, rgb) << size.width << "x" << size.height;
  }
}

TEST(PngEncoder, FlatPicturesShrink) {
  const std::uint32_t width = 400, height = 300;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 0xEE);
  auto png = encode_png_rgb(rgb, width, height);
  ASSERT_TRUE(png.has_value()) << png.error();
  // 400 x 300 pixels are 360000 bytes, so the file must stay under 7200.
  EXPECT_LT(png->size(), rgb.size() / 50);
}

TEST(PngEncoder, RefusesSizesThatDoNotMatchThePixels) {
  const std::vector<std::uint8_t> rgb(4 * 4 * 3, 0);
  struct Case {
    std::uint32_t width, height;
  };
  // The buffer holds 48 bytes. The sizes with a zero side need none, 4x5 and 5x4 need 60, and
  // 0x80000000 is one more than the largest width PNG allows.
  for (Case bad : {Case{0, 4}, Case{4, 0}, Case{4, 5}, Case{5, 4}, Case{0x80000000u, 1}}) {
    auto png = encode_png_rgb(rgb, bad.width, bad.height);
    EXPECT_FALSE(png.has_value()) << bad.width << "x" << bad.height;
  }
  // Wider than libpng's default limit of a million pixels a row, with enough data.
  const std::vector<std::uint8_t> wide(1000001 * 3, 0);
  // The data fits this size exactly, so a mismatch of lengths cannot be the reason for the
  // refusal.
  auto png = encode_png_rgb(wide, 1000001, 1);
  ASSERT_FALSE(png.has_value());
  EXPECT_FALSE(png.error().empty());
}

}  // namespace
}  // namespace corvane
