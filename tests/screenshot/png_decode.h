// Decodes a PNG back into 8-bit RGB with libpng's simplified reading API, for
// tests that check the pixels of an encoded picture.
#ifndef CORVANE_TESTS_SCREENSHOT_PNG_DECODE_H_
#define CORVANE_TESTS_SCREENSHOT_PNG_DECODE_H_

#include <png.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_type = 0;  // as the file's header says (PNG_COLOR_TYPE_*)
  std::uint8_t bit_depth = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom, three bytes per pixel

  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return std::uint32_t{rgb[at]} << 16 | std::uint32_t{rgb[at + 1]} << 8 | rgb[at + 2];
  }
};

inline std::optional<DecodedPng> decode_png(const std::string& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  DecodedPng decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  // The header's own fields: colour type at byte 25, bit depth at byte 24.
  if (bytes.size() > 25) {
    decoded.bit_depth = static_cast<std::uint8_t>(bytes[24]);
    decoded.color_type = static_cast<std::uint8_t>(bytes[25]);
  }
  image.format = PNG_FORMAT_RGB;
  decoded.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return decoded;
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SCREENSHOT_PNG_DECODE_H_
