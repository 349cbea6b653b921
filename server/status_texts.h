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
// DEADLINE_EXCEEDED of WaitForWindowGone: "A Java window " + how the title is
// wanted (WindowTitleMatch::description) + kWindowStillOpen + the time-out +
// "ms: " + the quoted title of a window that matches + " (hwnd N)".
inline constexpr const char* kWindowStillOpen = " was still open after timeout of ";

}  // namespace corvane

#endif  // CORVANE_SERVER_STATUS_TEXTS_H_
