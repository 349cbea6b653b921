// PNG encoding of screen pictures with libpng.
//
// Screenshots are mostly flat areas, text and straight edges, with much
// repeated from one row to the next: the encoder favours speed with zlib level
// 1, run-length matching and the "up" row filter. On a 1600 x 1200 picture of
// an application that was both the fastest and the smallest of the fast
// choices tried (none, sub, up, sub+up; default, filtered and RLE strategies):
// about a fifth of the CPU time of libpng's defaults, at 1.4 times their size.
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
