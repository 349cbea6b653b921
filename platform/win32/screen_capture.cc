// Screen capture on Windows: the rectangle of the virtual desktop (every
// monitor), copied with GDI into a top-down 32-bit DIB section and turned into
// RGB. Every JVM draws on the one desktop of the session, so the vm id plays
// no part; local display names do not exist here.
#include <memory>
#include <type_traits>

#include "platform/win32/win32.h"

namespace corvane::platform {
namespace {

std::unexpected<CaptureError> failed(std::string text) {
  return std::unexpected(CaptureError{CaptureError::Kind::Failed, std::move(text)});
}

struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() {
    if (dc != nullptr) ReleaseDC(nullptr, dc);
  }
};

struct MemoryDc {
  HDC dc;
  explicit MemoryDc(HDC screen) : dc(CreateCompatibleDC(screen)) {}
  ~MemoryDc() {
    if (dc != nullptr) DeleteDC(dc);
  }
};

struct Bitmap {
  HBITMAP bitmap = nullptr;
  ~Bitmap() {
    if (bitmap != nullptr) DeleteObject(bitmap);
  }
};

}  // namespace

// GDI reads the desktop this process draws on: no peer that could stop answering, so the control
// is not needed.
std::expected<ScreenImage, CaptureError> capture_screen(std::int32_t /*vm*/, ScreenRect rect,
                                                        const CaptureControl& /*control*/) {
  const ScreenRect desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                           GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  const ScreenRect clipped = clip_to_screen(rect, desktop);
  if (clipped.width == 0 || clipped.height == 0) {
    return std::unexpected(CaptureError{CaptureError::Kind::OffScreen, "the rectangle lies outside the screen"});
  }
  ScreenDc screen;
  if (screen.dc == nullptr) return failed("GetDC failed");
  MemoryDc memory(screen.dc);
  if (memory.dc == nullptr) return failed("CreateCompatibleDC failed");
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = clipped.width;
  info.bmiHeader.biHeight = -clipped.height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  Bitmap bitmap;
  bitmap.bitmap = CreateDIBSection(screen.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap.bitmap == nullptr || bits == nullptr) return failed("CreateDIBSection failed");
  HGDIOBJ previous = SelectObject(memory.dc, bitmap.bitmap);
  const BOOL copied =
      BitBlt(memory.dc, 0, 0, clipped.width, clipped.height, screen.dc, clipped.x, clipped.y, SRCCOPY | CAPTUREBLT);
  GdiFlush();
  SelectObject(memory.dc, previous);
  if (!copied) return failed("BitBlt failed (error " + std::to_string(GetLastError()) + ")");

  ScreenImage image;
  image.rect = clipped;
  const auto pixels = static_cast<std::size_t>(clipped.width) * static_cast<std::size_t>(clipped.height);
  image.rgb.resize(pixels * 3);
  // 32-bit BI_RGB rows hold blue, green, red, unused; they need no padding.
  const auto* in = static_cast<const std::uint8_t*>(bits);
  std::uint8_t* out = image.rgb.data();
  for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
  return image;
}

}  // namespace corvane::platform
