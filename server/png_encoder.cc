/*
 * Turns packed RGB pixels into a PNG held in memory. encode_png_rgb checks the sizes and builds a
 * table of row pointers, then encode_into drives libpng over it. The callbacks pass bytes and
 * error text back through one Output, and a libpng error jumps to the setjmp point instead of
 * returning.
 */
#include "server/png_encoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <vector>

namespace corvane {
namespace {

struct Output {
  std::string bytes;
  std::string error;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* output = static_cast<Output*>(png_get_io_ptr(png));
  output->bytes.append(reinterpret_cast<const char*>(data), length);
}

// Given explicitly because libpng would otherwise install its stdio flush, which takes the io
// pointer for a FILE.
void flush_nothing(png_structp) {}

// libpng requires that this handler does not return, so the text is stored before the jump.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* output = static_cast<Output*>(png_get_error_ptr(png));
  output->error = message != nullptr ? message : "libpng error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Everything between setjmp and a longjmp out of libpng is trivially
// destructible here: the rows and the output live in the caller.
bool encode_into(Output& output, const std::vector<png_bytep>& rows, std::uint32_t width, std::uint32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, &on_error, &on_warning);
  if (png == nullptr) {
    output.error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    output.error = "out of memory";
    return false;
  }
  // Gives 0 when first passed and 1 after on_error jumps back, when both structs still have to be
  // freed.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &output, &write_bytes, &flush_nothing);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::expected<std::string, std::string> encode_png_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                       std::uint32_t height) {
  // Zero is refused first because the next check divides by the width. Dividing also avoids an
  // overflowing product: 4 x 2 pixels need 24 bytes, and 23 / 3 / 4 gives 1, below 2.
  if (width == 0 || height == 0) return std::unexpected(std::string("empty picture"));
  // PNG limits each side to 2^31 - 1; the row table must fit the data.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || rgb.size() / 3 / width < height) {
    return std::unexpected(std::string("picture size does not match its pixels"));
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  std::vector<png_bytep> rows(height);
  for (std::uint32_t row = 0; row < height; ++row) {
    rows[row] = const_cast<png_bytep>(rgb.data() + row * stride);
  }
  Output output;
  // Only a starting capacity; write_bytes lets the string grow past it.
  output.bytes.reserve(stride * height / 8 + 1024);
  if (!encode_into(output, rows, width, height)) return std::unexpected(std::move(output.error));
  return std::move(output.bytes);
}

}  // namespace corvane
