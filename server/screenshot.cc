#include "server/screenshot.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/platform.h"
#include "server/call_cancellation.h"
#include "server/ended_call.h"
#include "server/png_encoder.h"
#include "server/status_texts.h"

namespace corvane {
namespace {

std::string bounds_text(const ScreenBounds& bounds) {
  return kBoundsX + std::to_string(bounds.x) + kBoundsY + std::to_string(bounds.y) + kBoundsWidth +
         std::to_string(bounds.width) + kBoundsHeight + std::to_string(bounds.height) + ")";
}

grpc::Status refused(std::string text) { return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, std::move(text)); }

std::atomic<std::size_t> running_captures{0};

// Holds one of the kMaxConcurrentCaptures places, if one is free.
class CapturePlace {
 public:
  CapturePlace() : held_(running_captures.fetch_add(1) < kMaxConcurrentCaptures) {
    if (!held_) running_captures.fetch_sub(1);
  }
  ~CapturePlace() {
    if (held_) running_captures.fetch_sub(1);
  }
  CapturePlace(const CapturePlace&) = delete;
  CapturePlace& operator=(const CapturePlace&) = delete;
  bool held() const { return held_; }

 private:
  const bool held_;
};

}  // namespace

std::size_t captures_in_progress() { return running_captures.load(); }

grpc::Status photograph(ShotTarget target, std::int32_t vm_id, const ScreenBounds& bounds,
                        jab::ScreenshotResponse* response) {
  const std::string subject = target == ShotTarget::Element ? kTheElement : kTheWindow;
  if (!bounds.showing) return refused(subject + kNotShowingNoPicture);
  if (!has_screen_place(bounds)) {
    return refused(subject + kNoBoundsOnScreen + bounds_text(bounds));
  }
  const CapturePlace place;
  if (!place.held()) {
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                        kTooManyCaptures + std::to_string(kMaxConcurrentCaptures) + ")" + kTryAgainLater);
  }
  const CallCancellation* call = CallCancellation::current();
  platform::CaptureControl control;
  control.deadline = std::chrono::steady_clock::now() + kMaxCaptureWait;
  if (call != nullptr && call->deadline()) control.deadline = std::min(control.deadline, *call->deadline());
  if (call != nullptr) control.stopped = [call] { return call->cancelled(); };
  auto image =
      platform::capture_screen(vm_id, platform::ScreenRect{bounds.x, bounds.y, bounds.width, bounds.height}, control);
  if (!image) {
    switch (image.error().kind) {
      case platform::CaptureError::Kind::OffScreen:
        return refused(subject + kOutsideScreen + bounds_text(bounds));
      case platform::CaptureError::Kind::Stopped:
        if (call != nullptr) return ended_call_status(*call);
        break;
      case platform::CaptureError::Kind::TimedOut:
        return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, kCaptureFailed + image.error().text);
      case platform::CaptureError::Kind::Failed:
        break;
    }
    return grpc::Status(grpc::StatusCode::INTERNAL, kCaptureFailed + image.error().text);
  }
  auto png = encode_png_rgb(image->rgb, static_cast<std::uint32_t>(image->rect.width),
                            static_cast<std::uint32_t>(image->rect.height));
  if (!png) return grpc::Status(grpc::StatusCode::INTERNAL, kPngEncodingFailed + png.error());
  response->set_png(std::move(*png));
  response->set_x(image->rect.x);
  response->set_y(image->rect.y);
  response->set_width(image->rect.width);
  response->set_height(image->rect.height);
  return grpc::Status::OK;
}

}  // namespace corvane
