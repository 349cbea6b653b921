// What a ClickRequest asks for, checked before anything is looked up, and
// where its click lands once the target's bounds have been read (live: a
// snapshot does not follow moves and resizes).
//
// A click at a locator lands at `offset` from the element's top-left corner,
// or at its centre without one; a click at a screen point lands there. Either
// way the point must lie inside the selected window. The statuses follow the
// service's convention (see status_texts.h for the texts): a request that is
// wrong whatever the application shows is INVALID_ARGUMENT, and so is a
// point of the caller's that misses its target (an offset outside the
// element, a screen point outside the window), because the caller chose the
// point and the same request cannot land where asked; a target that cannot be
// clicked at all (not showing, no bounds, a click point scrolled out of the
// window) is FAILED_PRECONDITION, as for Screenshot.
//
// Pure functions; thread-safe.
#ifndef CORVANE_SERVER_CLICK_REQUEST_H_
#define CORVANE_SERVER_CLICK_REQUEST_H_

#include <grpcpp/support/status.h>

#include <cstdint>
#include <expected>

#include "platform/window_types.h"
#include "proto/jab.pb.h"
#include "wrapper/access/element_calls.h"

namespace corvane {

// The button, count and modifiers of the request as the platform takes them
// (the point is left at 0, 0), or INVALID_ARGUMENT: no target, an offset
// beside a screen point, an unknown button, more than three clicks, an
// unknown modifier.
std::expected<platform::MouseClick, grpc::Status> click_arguments(const jab::ClickRequest& request);

struct ScreenPoint {
  std::int32_t x = 0, y = 0;
};

// The point a click at an element with these bounds lands at: `offset` from
// the top-left corner when the request has one (INVALID_ARGUMENT when it lies
// outside the bounds), the centre otherwise; FAILED_PRECONDITION when the
// element is not showing or has no bounds.
std::expected<ScreenPoint, grpc::Status> element_click_point(const ScreenBounds& element,
                                                             const jab::ClickRequest& request);

// What lands where: the caller's screen point or an element's click point.
enum class ClickTarget { ScreenPoint, Element };

// OK when the point lies inside the selected window's bounds; otherwise
// FAILED_PRECONDITION when the window is not showing, INVALID_ARGUMENT for a
// screen point outside it, FAILED_PRECONDITION for an element's point outside.
grpc::Status check_point_in_window(const ScreenBounds& window, ScreenPoint point, ClickTarget target);

}  // namespace corvane

#endif  // CORVANE_SERVER_CLICK_REQUEST_H_
