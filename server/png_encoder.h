// PNG encoding of screen pictures with libpng.
//
// Screenshots are mostly flat areas, text and straight edges: the encoder
// favours speed (zlib level 1 with run-length matching, the "sub" row filter),
// which keeps a 1600 x 1200 picture well under the time of reading it from the
// display while still shrinking such content many times over.
//
// Thread safety: every call is independent (libpng keeps no global state).
#ifndef CORVANE_SERVER_PNG_ENCODER_H_
#define CORVANE_SERVER_PNG_ENCODER_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace corvane {

// An 8-bit RGB PNG (no alpha, no interlacing) of a `width` x `height` picture
// whose rows lie top to bottom in `rgb`, three bytes per pixel, no padding.
// Fails with libpng's text, or when the sizes do not fit `rgb` or are zero.
std::expected<std::string, std::string> encode_png_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                       std::uint32_t height);

}  // namespace corvane

#endif  // CORVANE_SERVER_PNG_ENCODER_H_
