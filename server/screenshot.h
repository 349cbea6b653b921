// Screenshots: the checks an element's or window's bounds must pass before
// the screen is read, the capture through the platform seam and the PNG
// answer.
//
// A capture waits for the display until the call's deadline, and at most
// kMaxCaptureWait, and ends when the call is cancelled; at most
// kMaxConcurrentCaptures run at once, so that captures stuck on a display that
// does not answer never take every thread of the server.
//
// Thread safety: photograph takes no lock and may run on many threads at
// once; each capture opens its own connection to the display.
#ifndef CORVANE_SERVER_SCREENSHOT_H_
#define CORVANE_SERVER_SCREENSHOT_H_

#include <grpcpp/support/status.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "proto/jab.pb.h"
#include "wrapper/access/element_calls.h"

namespace corvane {

inline constexpr std::size_t kMaxConcurrentCaptures = 16;
inline constexpr std::chrono::seconds kMaxCaptureWait{10};

// Captures running now; for tests and diagnosis.
std::size_t captures_in_progress();

// What the request photographs; the word the refusals use for it.
enum class ShotTarget { Element, Window };

// FAILED_PRECONDITION when the target is not showing, has no bounds on the
// screen (x or y of -1, a width or height of 0 or less) or lies wholly
// outside the screen; otherwise reads the display the JVM `vm_id` draws on
// inside the bounds (clipped to the screen) and fills `response` with the
// PNG and the rectangle read. A display that cannot be read, or a picture
// that cannot be encoded, is INTERNAL with the reason. One capture more than
// kMaxConcurrentCaptures is RESOURCE_EXHAUSTED (kTooManyCaptures); a display
// that does not answer in time is DEADLINE_EXCEEDED with the reason; a capture
// whose call was cancelled ends as ended_call_status says.
grpc::Status photograph(ShotTarget target, std::int32_t vm_id, const ScreenBounds& bounds,
                        jab::ScreenshotResponse* response);

}  // namespace corvane

#endif  // CORVANE_SERVER_SCREENSHOT_H_
