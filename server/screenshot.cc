#include "server/screenshot.h"

#include <string>

#include "platform/platform.h"
#include "server/png_encoder.h"

namespace corvane {
namespace {

std::string bounds_text(const ScreenBounds& bounds) {
  return "(x " + std::to_string(bounds.x) + ", y " + std::to_string(bounds.y) + ", width " +
         std::to_string(bounds.width) + ", height " + std::to_string(bounds.height) + ")";
}

grpc::Status refused(std::string text) {
  return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, std::move(text));
}

}  // namespace

grpc::Status photograph(ShotTarget target, std::int32_t vm_id, const ScreenBounds& bounds,
                        jab::ScreenshotResponse* response) {
  const std::string subject = target == ShotTarget::Element ? "The element" : "The window";
  if (!bounds.showing) return refused(subject + " is not showing on the screen, so it has no picture");
  if (!has_screen_place(bounds)) {
    return refused(subject + " has no bounds on the screen " + bounds_text(bounds));
  }
  auto image = platform::capture_screen(vm_id, platform::ScreenRect{bounds.x, bounds.y, bounds.width, bounds.height});
  if (!image) {
    if (image.error().kind == platform::CaptureError::Kind::OffScreen) {
      return refused(subject + " lies outside the screen " + bounds_text(bounds));
    }
    return grpc::Status(grpc::StatusCode::INTERNAL, "Screen capture failed: " + image.error().text);
  }
  auto png = encode_png_rgb(image->rgb, static_cast<std::uint32_t>(image->rect.width),
                            static_cast<std::uint32_t>(image->rect.height));
  if (!png) return grpc::Status(grpc::StatusCode::INTERNAL, "PNG encoding failed: " + png.error());
  response->set_png(std::move(*png));
  response->set_x(image->rect.x);
  response->set_y(image->rect.y);
  response->set_width(image->rect.width);
  response->set_height(image->rect.height);
  return grpc::Status::OK;
}

}  // namespace corvane
