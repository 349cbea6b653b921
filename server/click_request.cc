/*
 * Turns a click request into platform arguments and a checked screen position in three steps.
 * click_arguments reads the request alone, element_click_point derives a position from an
 * element's bounds, and check_point_in_window judges the final point, whichever way it was
 * obtained. Each step stops at its first failure and returns it as a status.
 */
#include "server/click_request.h"

#include <string>

#include "server/status_texts.h"
#include "wrapper/access/key_chords.h"
#include "wrapper/util/text.h"

namespace corvane {
namespace {

grpc::Status invalid(std::string text) { return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::move(text)); }

grpc::Status refused(std::string text) { return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, std::move(text)); }

std::string point_text(ScreenPoint point) {
  return kBoundsX + std::to_string(point.x) + kBoundsY + std::to_string(point.y) + ")";
}

std::string bounds_text(const ScreenBounds& bounds) {
  return kBoundsX + std::to_string(bounds.x) + kBoundsY + std::to_string(bounds.y) + kBoundsWidth +
         std::to_string(bounds.width) + kBoundsHeight + std::to_string(bounds.height) + ")";
}

bool has_bounds(const ScreenBounds& bounds) {
  // Exactly -1 in x or y stands for missing bounds, while other negative positions, such as x =
  // -1280, are accepted. A zero width or height leaves no pixel to click.
  return bounds.x != -1 && bounds.y != -1 && bounds.width > 0 && bounds.height > 0;
}

// Inside [origin, origin + size) without overflow for any 32-bit values.
bool inside(std::int64_t value, std::int64_t origin, std::int64_t size) {
  // The subtraction runs only when value is at least origin, and in 64 bits. With origin 100 and
  // size 50, 149 is inside (49 < 50) and 150 is not.
  return value >= origin && value - origin < size;
}

}  // namespace

std::expected<platform::MouseClick, grpc::Status> click_arguments(const jab::ClickRequest& request) {
  if (request.target_case() == jab::ClickRequest::TARGET_NOT_SET) return std::unexpected(invalid(kClickTargetMissing));
  if (request.has_screen_point() && request.has_offset()) return std::unexpected(invalid(kClickOffsetWithoutLocator));
  // Zeroed so that the modifiers can be OR-ed in below.
  platform::MouseClick click{};
  switch (request.button()) {
    case jab::BUTTON_LEFT:
      click.button = platform::kLeftButton;
      break;
    case jab::BUTTON_RIGHT:
      click.button = platform::kRightButton;
      break;
    case jab::BUTTON_MIDDLE:
      click.button = platform::kMiddleButton;
      break;
    default:
      return std::unexpected(invalid(kClickUnknownButton + std::to_string(static_cast<int>(request.button()))));
  }
  // Compared unsigned, before the cast: a count of 4294967295 would turn into -1 as an int32 and
  // pass a signed upper limit.
  if (request.click_count() > static_cast<std::uint32_t>(platform::kMaxClickCount)) {
    return std::unexpected(invalid(kClickTooManyClicks + std::to_string(request.click_count())));
  }
  // An unset count reads as 0 in protobuf and means a single click.
  click.count = request.click_count() == 0 ? 1 : static_cast<std::int32_t>(request.click_count());
  for (const std::string& name : request.modifiers()) {
    const std::optional<std::int32_t> modifier = key_modifier_named(name);
    if (!modifier) return std::unexpected(invalid(kClickUnknownModifier + quoted_form(name)));
    // OR-ing makes a modifier that is named twice count once.
    click.modifiers |= *modifier;
  }
  return click;
}

std::expected<ScreenPoint, grpc::Status> element_click_point(const ScreenBounds& element,
                                                             const jab::ClickRequest& request) {
  if (!element.showing) return std::unexpected(refused(kClickElementNotShowing));
  if (!has_bounds(element)) return std::unexpected(refused(kClickElementNoBounds + bounds_text(element)));
  // Integer halves round down: x = 100 and width = 51 give 125. Even a width of 1 gives a point
  // inside the element.
  if (!request.has_offset()) return ScreenPoint{element.x + element.width / 2, element.y + element.height / 2};
  const ScreenPoint offset{request.offset().x(), request.offset().y()};
  if (!inside(offset.x, 0, element.width) || !inside(offset.y, 0, element.height)) {
    return std::unexpected(invalid(kClickOffset + point_text(offset) + kClickOffsetOutside + bounds_text(element)));
  }
  // Inside the bounds, so within 32 bits whenever the bounds themselves are.
  return ScreenPoint{static_cast<std::int32_t>(std::int64_t{element.x} + offset.x),
                     static_cast<std::int32_t>(std::int64_t{element.y} + offset.y)};
}

grpc::Status check_point_in_window(const ScreenBounds& window, ScreenPoint point, ClickTarget target) {
  // Tested before the point, so a hidden window is reported as such even when the point also
  // misses it.
  if (!window.showing || !has_bounds(window)) return refused(kClickWindowNotShowing);
  if (inside(point.x, window.x, window.width) && inside(point.y, window.y, window.height)) return grpc::Status::OK;
  if (target == ClickTarget::ScreenPoint) {
    return invalid(kClickScreenPoint + point_text(point) + kClickPointOutsideWindow + bounds_text(window));
  }
  return refused(kClickElementPoint + point_text(point) + kClickPointOutsideWindow + bounds_text(window) +
                 kClickOutOfView);
}

}  // namespace corvane
