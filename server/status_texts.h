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
// Click: INVALID_ARGUMENT for a request without a target, an offset beside a
// screen point, an unknown button, too many clicks or an unknown modifier
// (the offending value follows the words), and for a point outside its target
// (an offset outside the element, a screen point outside the selected
// window; the point and the bounds follow); FAILED_PRECONDITION for a target
// that cannot be clicked at all (the bounds follow where there are any);
// INTERNAL when the platform could not deliver the click.
inline constexpr const char* kClickTargetMissing = "locator or screen_point argument must be specified";
inline constexpr const char* kClickOffsetWithoutLocator = "offset applies only to a click at a locator";
inline constexpr const char* kClickUnknownButton = "unknown mouse button ";
inline constexpr const char* kClickTooManyClicks = "click_count must be at most 3, not ";
inline constexpr const char* kClickUnknownModifier = "unknown modifier ";
inline constexpr const char* kClickOffsetOutside = " lies outside the element's bounds ";
inline constexpr const char* kClickPointOutsideWindow = " lies outside the selected window ";
inline constexpr const char* kClickElementNotShowing = "element is not showing on the screen";
inline constexpr const char* kClickElementNoBounds = "element has no bounds on the screen ";
inline constexpr const char* kClickElementPoint = "element's click point ";
inline constexpr const char* kClickOutOfView = ", scrolled or moved out of view";
inline constexpr const char* kClickWindowNotShowing = "the selected window is not showing on the screen";
inline constexpr const char* kClickNotSent = "the click could not be sent to the window";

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
// RESOURCE_EXHAUSTED: a Watch beyond what the watches may hold, or whose
// selector costs too much to follow; the figures follow.
inline constexpr const char* kWatchMemoryExhausted = "The server is too busy to take the call";
inline constexpr const char* kWatchTooCostly = "The watch's selector takes too long to match the snapshot";
// UNAVAILABLE: a WaitForWindow that ran out while the selected window's
// application does not answer: kApplicationNotResponding, the time-out's text
// in parentheses, then this.
inline constexpr const char* kWaitForWindowAgain = ". Call WaitForWindow again once it responds.";
// DEADLINE_EXCEEDED: an actionable WaitFor whose matches never became
// actionable; the selector, the time-out and why follow.
inline constexpr const char* kNoActionableMatchPrefix = "No actionable element matched selector ";
// DEADLINE_EXCEEDED: WaitForGone's element still there; the selector and the
// time-out follow.
inline constexpr const char* kStillMatchedPrefix = "An element still matched selector ";
// FAILED_PRECONDITION: Focus, PressKeys or SetText asked for the keyboard
// focus, and it stayed elsewhere.
inline constexpr const char* kFocusDidNotMove = "the keyboard focus did not move to the element";
// INVALID_ARGUMENT: SetText of a text with a NUL (the byte offset follows),
// and a commit mode SetText does not know (its number follows).
inline constexpr const char* kNulInSetText =
    "text contains a NUL character (U+0000), where the bridge's text would end";
inline constexpr const char* kUnknownCommit = "unknown commit mode ";
// DEADLINE_EXCEEDED of WaitForWindowGone: "A Java window " + how the title is
// wanted (WindowTitleMatch::description) + kWindowStillOpen + the time-out +
// "ms: " + the quoted title of a window that matches + " (hwnd N)".
inline constexpr const char* kWindowStillOpen = " was still open after timeout of ";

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
