// Screenshot speed on a 1600 x 1200 screen: reading the pixels from the X
// display (GetImage and the conversion to RGB), encoding them as PNG, and the
// two together, which is the work of one Screenshot call besides the bridge's
// bounds lookup. The target is 100 ms for the whole on this machine.
//
// The screen is painted first with a picture shaped like a desktop
// application (flat panels, bordered buttons, lines of dark glyph-like runs
// on light ground, a gradient title bar, a table grid and a photo-like block
// of noise), so the encoder sees what it sees in use; BM_EncodePng/noise is the
// worst case of a picture that does not compress at all.
//
// The display is the one named by DISPLAY; the fake bridge tells the platform
// layer to use it, as our Linux bridge does for a JVM drawing there.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bridge/corvane_exports.h"
#include "platform/platform.h"
#include "server/png_encoder.h"
#include "tests/fake_bridge/fake_bridge_control.h"

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;

void fill(std::vector<std::uint8_t>& rgb, int x0, int y0, int w, int h, std::uint32_t colour) {
  for (int y = y0; y < y0 + h && y < kHeight; ++y) {
    for (int x = x0; x < x0 + w && x < kWidth; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      p[0] = static_cast<std::uint8_t>(colour >> 16);
      p[1] = static_cast<std::uint8_t>(colour >> 8);
      p[2] = static_cast<std::uint8_t>(colour);
    }
  }
}

std::vector<std::uint8_t> application_picture() {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::mt19937 random(7);
  fill(rgb, 0, 0, kWidth, kHeight, 0xEEEEEE);
  for (int y = 0; y < 28; ++y) fill(rgb, 0, y, kWidth, 1, 0x3050A0 + static_cast<std::uint32_t>(y * 3));
  // Buttons.
  for (int i = 0; i < 12; ++i) {
    fill(rgb, 10 + i * 130, 40, 120, 30, 0x888888);
    fill(rgb, 11 + i * 130, 41, 118, 28, 0xDDE4EE);
  }
  // Text lines on a white editor area, and a table grid beside it.
  fill(rgb, 10, 90, 900, 1000, 0xFFFFFF);
  for (int line = 0; line < 60; ++line) {
    int x = 20;
    const int y = 100 + line * 16;
    while (x < 880) {
      const int word = 2 + static_cast<int>(random() % 9);
      for (int c = 0; c < word && x < 880; ++c, x += 7) {
        for (int k = 0; k < 6; ++k) {
          if (random() % 3 != 0) fill(rgb, x + static_cast<int>(random() % 6), y + k * 2, 1, 2, 0x202020);
        }
      }
      x += 7;
    }
  }
  for (int row = 0; row <= 40; ++row) fill(rgb, 930, 90 + row * 25, 640, 1, 0xC0C0C0);
  for (int column = 0; column <= 4; ++column) fill(rgb, 930 + column * 160, 90, 1, 1000, 0xC0C0C0);
  // A photo-like block.
  for (int y = 1100; y < 1190; ++y) {
    for (int x = 10; x < 330; ++x) fill(rgb, x, y, 1, 1, random() & 0xFFFFFF);
  }
  return rgb;
}

std::vector<std::uint8_t> noise_picture() {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::mt19937 random(11);
  for (auto& byte : rgb) byte = static_cast<std::uint8_t>(random());
  return rgb;
}

// Paints `rgb` on the root window of screen 0 of `display` (24-bit xRGB,
// least significant byte first, as Xvfb serves it), in strips small enough
// for a plain request.
bool paint_root(const char* display, const std::vector<std::uint8_t>& rgb) {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(display, &screen_number);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return false;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_gcontext_t gc = xcb_generate_id(connection);
  xcb_create_gc(connection, gc, screen->root, 0, nullptr);
  constexpr int kStrip = 16;
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(kWidth) * kStrip * 4);
  for (int y0 = 0; y0 < kHeight; y0 += kStrip) {
    for (int y = 0; y < kStrip; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const std::uint8_t* in = &rgb[(static_cast<std::size_t>(y0 + y) * kWidth + x) * 3];
        std::uint8_t* out = &strip[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 0;
      }
    }
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, kWidth, kStrip, 0,
                  static_cast<std::int16_t>(y0), 0, screen->root_depth, static_cast<std::uint32_t>(strip.size()),
                  strip.data());
  }
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  xcb_disconnect(connection);
  return true;
}

// Attaches the fake bridge, naming DISPLAY as every JVM's display; false
// without a display.
bool prepare_display() {
  static const bool prepared = [] {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || !corvane::platform::is_local_display_name(display)) return false;
    corvane::platform::LibraryHandle bridge = corvane::platform::load_library(CORVANE_FAKE_BRIDGE_PATH);
    if (bridge == nullptr) return false;
    corvane::platform::attach_window_functions(jabapi::corvane_window_functions(bridge));
    fake_bridge::set_display_name(std::string(display));
    return paint_root(display, application_picture());
  }();
  return prepared;
}

void BM_Capture(benchmark::State& state) {
  if (!prepare_display()) return state.SkipWithError("needs a local X display in DISPLAY");
  for (auto _ : state) {
    auto image = corvane::platform::capture_screen(1, {0, 0, kWidth, kHeight});
    if (!image) return state.SkipWithError(image.error().text.c_str());
    benchmark::DoNotOptimize(image->rgb.data());
  }
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePng(benchmark::State& state, std::vector<std::uint8_t> (*picture)()) {
  const std::vector<std::uint8_t> rgb = picture();
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = corvane::encode_png_rgb(rgb, kWidth, kHeight);
    if (!png) return state.SkipWithError(png.error().c_str());
    size = png->size();
  }
  state.counters["png_bytes"] = static_cast<double>(size);
}
BENCHMARK_CAPTURE(BM_EncodePng, application, &application_picture)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePng, noise, &noise_picture)->Unit(benchmark::kMillisecond);

void BM_CaptureAndEncode(benchmark::State& state) {
  if (!prepare_display()) return state.SkipWithError("needs a local X display in DISPLAY");
  std::size_t size = 0;
  for (auto _ : state) {
    auto image = corvane::platform::capture_screen(1, {0, 0, kWidth, kHeight});
    if (!image) return state.SkipWithError(image.error().text.c_str());
    auto png = corvane::encode_png_rgb(image->rgb, static_cast<std::uint32_t>(image->rect.width),
                                       static_cast<std::uint32_t>(image->rect.height));
    if (!png) return state.SkipWithError(png.error().c_str());
    size = png->size();
  }
  state.counters["png_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CaptureAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
