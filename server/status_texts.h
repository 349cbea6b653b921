// The fixed texts the server answers with, in one table. The wrapper reports
// kinds (RebuildFailure, TreeState::window_closed, ...); the server turns
// them into these texts. Clients and tests match them byte for byte: change
// none.
#ifndef CORVANE_SERVER_STATUS_TEXTS_H_
#define CORVANE_SERVER_STATUS_TEXTS_H_

namespace corvane {

// FAILED_PRECONDITION: a request that needs the snapshot when no window is
// selected, or after the selected window has closed.
inline constexpr const char* kNoWindowSelected = "No window selected. Call SelectWindow first.";
inline constexpr const char* kSelectedWindowClosed =
    "The selected window has closed. Call SelectWindow to select another.";
// UNAVAILABLE: the first words when the selected window's application does
// not answer; the failed call follows in parentheses.
inline constexpr const char* kApplicationNotResponding = "The selected window's application does not respond";
// INTERNAL: a snapshot without its root node.
inline constexpr const char* kRootNodeMissing = "Root node missing";
// INTERNAL: a call whose request message could not be read.
inline constexpr const char* kMissingRequestMessage = "Missing request message.";
// INVALID_ARGUMENT: DoAction without its locator or its action.
inline constexpr const char* kLocatorMissing = "locator argument must be specified";
inline constexpr const char* kActionMissing = "action argument must be specified";
// INTERNAL: the platform could not deliver a close request or key strokes.
inline constexpr const char* kWindowNotClosed = "the window could not be asked to close";
inline constexpr const char* kKeysNotSent = "the key strokes could not be sent to the window";

// FAILED_PRECONDITION: the element cannot do what was asked.
inline constexpr const char* kNoEditableText = "element has no editable text";
inline constexpr const char* kCannotTakeFocus = "element cannot take the keyboard focus";
inline constexpr const char* kParentOffersNoSelection = "element's parent offers no selection";
inline constexpr const char* kNoIndexInParent = "element has no index in its parent";
inline constexpr const char* kOffersNoSelection = "element offers no selection";
// FAILED_PRECONDITION: an act whose selector matched only elements a user
// could not act on (the count and the selector follow in parentheses).
inline constexpr const char* kElementNotShowing = "element is not showing";
inline constexpr const char* kElementHasNoPlace = "element has no place on the screen";
inline constexpr const char* kElementDisabled = "element is disabled";
inline constexpr const char* kNoneShowing = "none of them is showing on the screen";
inline constexpr const char* kNoneHasAPlace = "the ones showing have no bounds on the screen";
inline constexpr const char* kNoneEnabled = "the ones showing are disabled";
// FAILED_PRECONDITION: a strict locator with several actionable matches; each
// is then named with a selector that picks it, or this when none does.
inline constexpr const char* kStrictAmbiguous = "strict locator matches more than one element";
inline constexpr const char* kNoUniqueSelector = "(no selector picks it alone)";
// DEADLINE_EXCEEDED: an actionable WaitFor whose matches never became
// actionable; the selector, the time-out and why follow.
inline constexpr const char* kNoActionableMatchPrefix = "No actionable element matched selector ";
// DEADLINE_EXCEEDED: WaitForGone's element still there; the selector and the
// time-out follow.
inline constexpr const char* kStillMatchedPrefix = "An element still matched selector ";

// DEADLINE_EXCEEDED: a long computation (Explain, a screenshot) that the
// call's deadline ended; CANCELLED ones end with kCallCancelled.
inline constexpr const char* kCallDeadlinePassed = "The call's deadline passed before it was done";
// INTERNAL, or DEADLINE_EXCEEDED for a display that did not answer in time:
// the first words of a capture that failed; the reason follows.
inline constexpr const char* kCaptureFailed = "Screen capture failed: ";
// RESOURCE_EXHAUSTED: a screenshot beyond the captures that may run at once;
// the number follows.
inline constexpr const char* kTooManyCaptures = "Too many screenshots are being taken at once (at most ";

}  // namespace corvane

#endif  // CORVANE_SERVER_STATUS_TEXTS_H_
