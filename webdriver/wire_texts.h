// The message texts of the WebDriver endpoint's own errors, in one place (the service's statuses
// keep their texts, server/status_texts.h).
#ifndef CORVANE_WEBDRIVER_WIRE_TEXTS_H_
#define CORVANE_WEBDRIVER_WIRE_TEXTS_H_

namespace corvane::webdriver {

// A text that ends in a space, or in a colon and a space, is an opening for a value appended
// directly to it, so that last space is part of the text: without it the value would run into the
// last word.
inline constexpr const char* kUnknownCommand = "no command is served at this path: ";
inline constexpr const char* kUnknownMethod = "the command at this path does not take the method ";
inline constexpr const char* kInvalidSessionId = "no session has the id ";
inline constexpr const char* kBodyNotJson = "the request body is not a JSON object: ";
// The unit stands in the text itself, so the number put after it needs none of its own.
inline constexpr const char* kBodyTooLarge = "the request body is larger than the endpoint takes (bytes): ";
inline constexpr const char* kTooManyConnections = "too many connections are open at once; try again later (at most): ";
// The two literals are joined with nothing between them; the space that ends the first one is all
// that separates "runs as" from the bracket.
inline constexpr const char* kOtherUserRefusedText =
    "the calling process runs as another user: corvane-server serves only the user it runs as "
    "(the server's user can allow other users with CORVANE_ALLOW_OTHER_USERS=1)";
inline constexpr const char* kUnknownUserRefusedText =
    "the user of the calling process could not be determined: corvane-server serves only the user it runs as";
inline constexpr const char* kMalformedRequest = "the request could not be read as HTTP";
inline constexpr const char* kTextNotUtf8 = "the text is not UTF-8";
// Unlike its neighbours this one ends without a space, so whatever is put after "for" has to bring
// its own.
inline constexpr const char* kUnsupportedKey = "no key of the application can be pressed for";
inline constexpr const char* kMissingField = "the request needs the field ";
inline constexpr const char* kFieldType = "the field has the wrong type: ";
// The refused strategy completes the sentence: with xpath it ends "are served, not xpath". The
// text lists the served strategies by name and has to change together with them.
inline constexpr const char* kUnknownStrategy =
    "only \"css selector\" (the selector language) and \"tag name\" (a role) are served, not ";
inline constexpr const char* kNotAnElementReference = "not an element reference: ";
inline constexpr const char* kStaleElement =
    "the element is no longer in the window's snapshot (it closed, or the snapshot was rebuilt): ";
inline constexpr const char* kNoWindowForSession = "the session's window has closed or none is selected";
inline constexpr const char* kTooManySessions = "the server runs as many sessions as it takes (at most): ";
inline constexpr const char* kNoWindowCapability =
    "corvane:options must name the window to attach to (title, titleContains, titlePattern or handle), "
    "also beside an application to start (app)";
inline constexpr const char* kUnknownCapability = "unknown capability without a vendor prefix: ";
inline constexpr const char* kCapabilityMismatch = "no capabilities could be matched: ";
inline constexpr const char* kNoSessionsHere = "this service cannot open sessions of its own";
inline constexpr const char* kNoSuchWindowHandle = "no Java window has the handle ";
inline constexpr const char* kUnknownTimeout = "unknown timeout: ";
// The upper bound, 9007199254740991, is the largest integer up to which a double holds every whole
// number exactly, so a timeout in this range survives a JSON reader that keeps numbers as doubles.
inline constexpr const char* kTimeoutValue = "a timeout is an integer from 0 to 2^53 - 1 milliseconds: ";
inline constexpr const char* kUnsupportedAction = "this action is not supported here: ";
inline constexpr const char* kNoActiveElement = "no element of the session's window has the keyboard focus";
inline constexpr const char* kAppStartFailed = "the application could not be started: ";
inline constexpr const char* kNoNewWindow = "the started application opened no new Java window ";
// The closing space leaves room for a detail after it.
inline constexpr const char* kReadyText = "corvane-server takes new sessions";
inline constexpr const char* kNotReadyText = "corvane-server runs as many sessions as it takes";
inline constexpr const char* kSetWindowRect =
    "the window's rectangle cannot be set through the accessibility interface";

}  // namespace corvane::webdriver

#endif  // CORVANE_WEBDRIVER_WIRE_TEXTS_H_
