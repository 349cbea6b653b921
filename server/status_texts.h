// The texts the server answers with, in one table. The wrapper reports
// kinds (RebuildFailure, TreeState::window_closed, ...); the server turns
// them into these texts. Clients and tests match them byte for byte: change
// none (the wire contract, docs/wire-contract.md).
//
// Each row is X(Name, text): the enumeration StatusText has one value per
// row, status_text() gives its text, and kName is the same text under the
// name the code spells it with. A status is one text of the table, or texts
// of the table joined with the values the request or the application gave
// (a selector, a count, a time-out) and punctuation; no status text is
// written anywhere else under server/.
#ifndef CORVANE_SERVER_STATUS_TEXTS_H_
#define CORVANE_SERVER_STATUS_TEXTS_H_

#include <cstddef>

#define CORVANE_STATUS_TEXTS(X)                                                                                      \
  /* FAILED_PRECONDITION: a request that needs the snapshot when no window is                                        \
     selected, or after the selected window has closed. */                                                           \
  X(NoWindowSelected, "No window selected. Call SelectWindow first.")                                                \
  X(SelectedWindowClosed, "The selected window has closed. Call SelectWindow to select another.")                    \
  /* UNAVAILABLE: the first words when the selected window's application does                                        \
     not answer; the failed call follows in parentheses, then                                                        \
     kRefreshTreeAgain (or kWaitForWindowAgain). */                                                                  \
  X(ApplicationNotResponding, "The selected window's application does not respond")                                  \
  X(RefreshTreeAgain, ". Call RefreshTree once it responds again.")                                                  \
  /* SelectWindow of a window whose application does not answer:                                                     \
     kApplicationOf + the WindowInfo + kDoesNotRespond + " (" + the failed                                           \
     call + ")" + kSelectWindowAgain; kIsJavaWindowFailed when the window could                                      \
     not even say that it is a Java window. */                                                                       \
  X(ApplicationOf, "The application of ")                                                                            \
  X(DoesNotRespond, " does not respond")                                                                             \
  X(IsJavaWindowFailed, "JAB call IsJavaWindow failed")                                                              \
  X(SelectWindowAgain, ". Call SelectWindow again once it responds.")                                                \
  /* FAILED_PRECONDITION: the WindowInfo + kHasClosed + " (" + why + ")". */                                         \
  X(HasClosed, " has closed")                                                                                        \
  /* INVALID_ARGUMENT: the WindowInfo (window_info_debug_text) + this, for a                                         \
     handle that is no live Java window. */                                                                          \
  X(NotAJavaWindow, " does not contain a hwnd to a valid Java window")                                               \
  /* INTERNAL: a snapshot without its root node. */                                                                  \
  X(RootNodeMissing, "Root node missing")                                                                            \
  /* INTERNAL: a call whose request message could not be read. */                                                    \
  X(MissingRequestMessage, "Missing request message.")                                                               \
  /* OUT_OF_RANGE: kRequestTooLarge + N + kRequestLimitIs + the limit + kBytes. */                                   \
  X(RequestTooLarge, "Error, decoded message length too large: found ")                                              \
  X(RequestLimitIs, " bytes, the limit is: ")                                                                        \
  X(Bytes, " bytes")                                                                                                 \
  /* RESOURCE_EXHAUSTED: kServerTooBusy + ": " + why + kTryAgainLater                                                \
     (too_busy_status), for a call beyond what the server runs at once; why is                                       \
     kAllPrefix + N + kCallThreadsBusy, kNoThreadStarted + the system's text,                                        \
     or kAllPrefix + N + kWatchesOpen. A Watch beyond what the watches may                                           \
     hold: kServerTooBusy + kWatchesHold ... (watching.cc). */                                                       \
  X(ServerTooBusy, "The server is too busy to take the call")                                                        \
  X(TryAgainLater, "; try again later.")                                                                             \
  X(AllPrefix, "All ")                                                                                               \
  X(AllPrefixLower, "all ")                                                                                          \
  X(CallThreadsBusy, " threads for calls are busy")                                                                  \
  X(NoThreadStarted, "No thread could be started for the call: ")                                                    \
  X(WatchesOpen, " watches are open")                                                                                \
  X(WatchesHold, ": the open watches hold ")                                                                         \
  X(WatchesHoldThisOne, " of matches and this one ")                                                                 \
  X(WatchesBeyondThe, ", beyond the ")                                                                               \
  X(WatchesMayHold, " that watches may hold; watch fewer elements or close other watches.")                          \
  X(Megabytes, " MB")                                                                                                \
  /* UNAVAILABLE: a Watch that the stopping server ends or refuses. */                                               \
  X(ServerShuttingDown, "The server is shutting down")                                                               \
  /* CANCELLED: a call that ends because it was cancelled. */                                                        \
  X(CallCancelled, "The call was cancelled")                                                                         \
  /* PERMISSION_DENIED: a caller of another user, or of a user that cannot be                                        \
     found, on a loopback address (GrpcServerOptions::allow_other_users). */                                         \
  X(OtherUserRefused,                                                                                                \
    "The calling process runs as another user: corvane-server serves only the user it runs as "                      \
    "(the server's user can allow other users with CORVANE_ALLOW_OTHER_USERS=1).")                                   \
  X(UnknownUserRefused,                                                                                              \
    "The user of the calling process could not be determined: corvane-server serves only the user it runs as.")      \
  /* INVALID_ARGUMENT: a request without an argument it needs. */                                                    \
  X(LocatorMissing, "locator argument must be specified")                                                            \
  X(ActionMissing, "action argument must be specified")                                                              \
  X(KeysMissing, "keys argument must be specified")                                                                  \
  X(TitleMissing, "title argument must be specified")                                                                \
  X(TargetMissing, "target argument must be specified")                                                              \
  X(FocusedMustBeTrue, "focused must be true when it is the target")                                                 \
  /* INVALID_ARGUMENT: an enumeration value the method does not know (its                                            \
     number follows), a bad title pattern (the quoted pattern, ": " and RE2's                                        \
     text follow), too many key strokes (kAtMost + N + kKeyStrokesPerRequest). */                                    \
  X(UnknownSelectMode, "unknown select mode ")                                                                       \
  X(UnknownTitleMatch, "unknown title match ")                                                                       \
  X(InvalidTitlePattern, "invalid title pattern ")                                                                   \
  X(AtMost, "at most ")                                                                                              \
  X(KeyStrokesPerRequest, " key strokes per request")                                                                \
  /* INTERNAL: the platform could not deliver a close request or key strokes. */                                     \
  X(WindowNotClosed, "the window could not be asked to close")                                                       \
  X(KeysNotSent, "the key strokes could not be sent to the window")                                                  \
  /* Click: INVALID_ARGUMENT for a request without a target, an offset beside a                                      \
     screen point, an unknown button, too many clicks or an unknown modifier                                         \
     (the offending value follows the words), and for a point outside its target                                     \
     (kClickOffset or kClickScreenPoint + the point + kClickOffsetOutside or                                         \
     kClickPointOutsideWindow + the bounds); FAILED_PRECONDITION for a target                                        \
     that cannot be clicked at all (the bounds follow where there are any);                                          \
     INTERNAL when the platform could not deliver the click. */                                                      \
  X(ClickTargetMissing, "locator or screen_point argument must be specified")                                        \
  X(ClickOffsetWithoutLocator, "offset applies only to a click at a locator")                                        \
  X(ClickUnknownButton, "unknown mouse button ")                                                                     \
  X(ClickTooManyClicks, "click_count must be at most 3, not ")                                                       \
  X(ClickUnknownModifier, "unknown modifier ")                                                                       \
  X(ClickOffset, "offset ")                                                                                          \
  X(ClickScreenPoint, "screen point ")                                                                               \
  X(ClickOffsetOutside, " lies outside the element's bounds ")                                                       \
  X(ClickPointOutsideWindow, " lies outside the selected window ")                                                   \
  X(ClickElementNotShowing, "element is not showing on the screen")                                                  \
  X(ClickElementNoBounds, "element has no bounds on the screen ")                                                    \
  X(ClickElementPoint, "element's click point ")                                                                     \
  X(ClickOutOfView, ", scrolled or moved out of view")                                                               \
  X(ClickWindowNotShowing, "the selected window is not showing on the screen")                                       \
  X(ClickNotSent, "the click could not be sent to the window")                                                       \
  /* FAILED_PRECONDITION: the element cannot do what was asked. */                                                   \
  X(NoEditableText, "element has no editable text")                                                                  \
  X(CannotTakeFocus, "element cannot take the keyboard focus")                                                       \
  X(ParentOffersNoSelection, "element's parent offers no selection")                                                 \
  X(NoIndexInParent, "element has no index in its parent")                                                           \
  X(OffersNoSelection, "element offers no selection")                                                                \
  X(HasNoValue, "element has no value")                                                                              \
  X(NotATable, "element is not a table")                                                                             \
  /* FAILED_PRECONDITION: an act whose selector matched only elements a user                                         \
     could not act on: why + " (" + the count + kMatchedSelector + the selector                                      \
     + "; " + which of them + ")". */                                                                                \
  X(ElementNotShowing, "element is not showing")                                                                     \
  X(ElementHasNoPlace, "element has no place on the screen")                                                         \
  X(ElementDisabled, "element is disabled")                                                                          \
  X(NoneShowing, "none of them is showing on the screen")                                                            \
  X(NoneHasAPlace, "the ones showing have no bounds on the screen")                                                  \
  X(NoneEnabled, "the ones showing are disabled")                                                                    \
  X(MatchedSelector, " matched selector ")                                                                           \
  X(OneElement, " element")                                                                                          \
  X(Elements, " elements")                                                                                           \
  /* FAILED_PRECONDITION: a strict locator with several actionable matches:                                          \
     kStrictAmbiguous + kSelectorWord + the selector + kMatches + N +                                                \
     kActionableElements, then each as "; " + role, name + kAt + the place +                                         \
     "): " + a selector that picks it, or kNoUniqueSelector when none does. */                                       \
  X(StrictAmbiguous, "strict locator matches more than one element")                                                 \
  X(SelectorWord, ": selector ")                                                                                     \
  X(Matches, " matches ")                                                                                            \
  X(ActionableElements, " actionable elements")                                                                      \
  X(At, " at (")                                                                                                     \
  X(NoUniqueSelector, "(no selector picks it alone)")                                                                \
  /* RESOURCE_EXHAUSTED: a Watch whose selector costs too much to follow:                                            \
     kWatchTooCostly + " (" + N + kWatchTookMs + the budget + kWatchMayTake. */                                      \
  X(WatchTooCostly, "The watch's selector takes too long to match the snapshot")                                     \
  X(WatchTookMs, " ms, more than the ")                                                                              \
  X(WatchMayTake, " ms a watch may take); watch a simpler selector.")                                                \
  /* NOT_FOUND: kNoElementMatches + the canonical selector. DEADLINE_EXCEEDED:                                       \
     kNoElementMatched (or kNoActionableMatchPrefix, kNoElementMatchedAny) +                                         \
     the selector + kWithinTimeoutOf + N + kMilliseconds (and for the                                                \
     actionable wait ": " + why); WaitForGone's kStillMatchedPrefix + the                                            \
     selector + kAfterTimeoutOf + N + kMilliseconds. */                                                              \
  X(NoElementMatches, "No element matches selector ")                                                                \
  X(NoElementMatched, "No element matched selector ")                                                                \
  X(NoElementMatchedAny, "No element matched any of selectors ")                                                     \
  X(NoActionableMatchPrefix, "No actionable element matched selector ")                                              \
  X(StillMatchedPrefix, "An element still matched selector ")                                                        \
  X(WithinTimeoutOf, " within timeout of ")                                                                          \
  X(AfterTimeoutOf, " after timeout of ")                                                                            \
  X(Milliseconds, "ms")                                                                                              \
  /* WaitForWindow: DEADLINE_EXCEEDED kNoJavaWindow + how the title is wanted +                                      \
     kAppearedWithin + N + kMilliseconds; UNAVAILABLE when the selected                                              \
     window's application does not answer: kApplicationNotResponding, that                                           \
     text in parentheses, then kWaitForWindowAgain. How the title is wanted:                                         \
     kWithATitle + kEqualTo, kContaining or kMatching + " " + the quoted title                                       \
     (+ kIgnoringCase). */                                                                                           \
  X(NoJavaWindow, "No Java window ")                                                                                 \
  X(AppearedWithin, " appeared within timeout of ")                                                                  \
  X(WaitForWindowAgain, ". Call WaitForWindow again once it responds.")                                              \
  X(WithATitle, "with a title ")                                                                                     \
  X(EqualTo, "equal to")                                                                                             \
  X(Containing, "containing")                                                                                        \
  X(Matching, "matching")                                                                                            \
  X(IgnoringCase, " (ignoring case)")                                                                                \
  /* DEADLINE_EXCEEDED of WaitForWindowGone: kAJavaWindow + how the title is                                         \
     wanted + kWindowStillOpen + the time-out + kMilliseconds + ": " + the quoted                                    \
     title of a window that matches + kHwnd + N + ")". */                                                            \
  X(AJavaWindow, "A Java window ")                                                                                   \
  X(WindowStillOpen, " was still open after timeout of ")                                                            \
  X(Hwnd, " (hwnd ")                                                                                                 \
  /* FAILED_PRECONDITION: Focus, PressKeys or SetText asked for the keyboard                                         \
     focus, and it stayed elsewhere. */                                                                              \
  X(FocusDidNotMove, "the keyboard focus did not move to the element")                                               \
  /* INVALID_ARGUMENT: SetText of a text with a NUL (kAtByte + the byte offset                                       \
     + ")" follow), and a commit mode SetText does not know (its number                                              \
     follows). */                                                                                                    \
  X(NulInSetText, "text contains a NUL character (U+0000), where the bridge's text would end")                       \
  X(AtByte, " (at byte ")                                                                                            \
  X(UnknownCommit, "unknown commit mode ")                                                                           \
  /* DEADLINE_EXCEEDED: a long computation (Explain, a screenshot) that the                                          \
     call's deadline ended; CANCELLED ones end with kCallCancelled. */                                               \
  X(CallDeadlinePassed, "The call's deadline passed before it was done")                                             \
  /* Screenshot: FAILED_PRECONDITION for a target that has no picture                                                \
     (kTheElement or kTheWindow + why, the bounds after kNoBoundsOnScreen and                                        \
     kOutsideScreen); INTERNAL, or DEADLINE_EXCEEDED for a display that did not                                      \
     answer in time: kCaptureFailed + the reason; RESOURCE_EXHAUSTED beyond                                          \
     the captures that may run at once: kTooManyCaptures + the number +                                              \
     ")" + kTryAgainLater; INTERNAL kPngEncodingFailed + why. */                                                     \
  X(TheElement, "The element")                                                                                       \
  X(TheWindow, "The window")                                                                                         \
  X(NotShowingNoPicture, " is not showing on the screen, so it has no picture")                                      \
  X(NoBoundsOnScreen, " has no bounds on the screen ")                                                               \
  X(OutsideScreen, " lies outside the screen ")                                                                      \
  X(CaptureFailed, "Screen capture failed: ")                                                                        \
  X(TooManyCaptures, "Too many screenshots are being taken at once (at most ")                                       \
  X(PngEncodingFailed, "PNG encoding failed: ")                                                                      \
  /* NOT_FOUND of SuggestSelectors: what the target names is not there, or                                           \
     not in the snapshot (the point follows as "(x, y)"). */                                                         \
  X(NoElementAtPoint, "No element of the selected window at ")                                                       \
  X(TheElementAt, "The element at ")                                                                                 \
  X(NotInSnapshot, " is not in the snapshot; RefreshTree takes a new one")                                           \
  X(NoFocusedElement, "No element of the selected window has the keyboard focus")                                    \
  X(FocusedNotInSnapshot, "The element with the keyboard focus is not in the snapshot; RefreshTree takes a new one") \
  X(NoElementMatchesPlain, "No element matches ")                                                                    \
  /* A point or bounds on the screen in a status: kBoundsX + x + kBoundsY + y                                        \
     (+ kBoundsWidth + width + kBoundsHeight + height) + ")". */                                                     \
  X(BoundsX, "(x ")                                                                                                  \
  X(BoundsY, ", y ")                                                                                                 \
  X(BoundsWidth, ", width ")                                                                                         \
  X(BoundsHeight, ", height ")                                                                                       \
  /* FAILED_PRECONDITION: Record while another recording of the selected window runs. */                             \
  X(RecordingRunning, "A recording is already running. Only one Record stream may be open at a time.")

namespace corvane {

enum class StatusText : int {
#define CORVANE_STATUS_TEXT_NAME(name, text) name,
  CORVANE_STATUS_TEXTS(CORVANE_STATUS_TEXT_NAME)
#undef CORVANE_STATUS_TEXT_NAME
};

inline constexpr const char* kStatusTexts[] = {
#define CORVANE_STATUS_TEXT_VALUE(name, text) text,
    CORVANE_STATUS_TEXTS(CORVANE_STATUS_TEXT_VALUE)
#undef CORVANE_STATUS_TEXT_VALUE
};
inline constexpr std::size_t kStatusTextCount = sizeof kStatusTexts / sizeof kStatusTexts[0];

constexpr const char* status_text(StatusText text) { return kStatusTexts[static_cast<int>(text)]; }

#define CORVANE_STATUS_TEXT_CONSTANT(name, text) inline constexpr const char* k##name = text;
CORVANE_STATUS_TEXTS(CORVANE_STATUS_TEXT_CONSTANT)
#undef CORVANE_STATUS_TEXT_CONSTANT

// The refusal of a Watch beyond what the watches may hold starts with the
// words of every refusal of a busy server.
inline constexpr const char* kWatchMemoryExhausted = kServerTooBusy;

}  // namespace corvane

#endif  // CORVANE_SERVER_STATUS_TEXTS_H_
