// Giving an element the keyboard focus and making sure it arrived.
//
// requestFocus only asks: the toolkit moves the focus later, on its own event
// thread, and may not move it at all (the element is not showing, its window
// may not take the focus, the application vetoes it). Keys sent meanwhile go
// to whatever has the focus, and components that read typed characters only
// while they own the focus drop them. So the focus owner is read back
// (getAccessibleContextWithFocus) until it is the element or lies inside it
// (isSameObject along the owner's parents: an editable combo box or a spinner
// gives the focus to its editor), or until a short bound has passed.
//
// Why poll: the server listens to no focus events (the bridges report focus
// changes only to a registered focus handler, which nothing else needs), and
// the owner is one cheap call; the pause between reads grows from 2 ms to
// 50 ms, so a focus that arrives at once costs one or two reads, and the
// bound keeps a focus that never arrives from holding the caller long.
//
// Runs on the calling thread, through the bridge of the element's runtime;
// any number of threads may call it. Every reference the bridge hands out is
// owned by a JabObject at once.
#ifndef CORVANE_WRAPPER_KEYBOARD_FOCUS_H_
#define CORVANE_WRAPPER_KEYBOARD_FOCUS_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "wrapper/access/jab_error.h"
#include "wrapper/access/jab_object.h"

namespace corvane {

// How long focus_element waits for the focus to arrive.
inline constexpr std::chrono::milliseconds kFocusArrivalBound{2000};

enum class FocusArrival {
  kArrived,     // the focus owner is the element or inside it
  kDidNotMove,  // requestFocus was taken, but the focus stayed elsewhere
};

// Whether the keyboard focus of `window` (a top-level window handle) is on
// `element` or inside it, read once.
bool focus_is_on(const JabObject& element, std::uint64_t window);

// The element that owns the keyboard focus in the top-level window of `root`
// (getAccessibleContextWithFocus), owned; nullopt when the bridge names none
// (or does not answer).
std::optional<JabObject> focus_owner(const JabObject& root);

// Asks for the focus of `element` (requestFocus, unless it has it already)
// and waits up to `bound` for it to arrive, asking again every 250 ms (a
// window that becomes active after the request gives the focus back to its
// previous owner). JabCallFailed "requestFocus" when
// the bridge refuses the request.
std::expected<FocusArrival, JabError> focus_element(const JabObject& element, std::uint64_t window,
                                                    std::chrono::milliseconds bound = kFocusArrivalBound);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_KEYBOARD_FOCUS_H_
