// The texts of the inspector endpoint's own errors, in one place (the service's statuses keep theirs,
// server/status_texts.h).
#ifndef CORVANE_INSPECTOR_SERVER_INSPECTOR_TEXTS_H_
#define CORVANE_INSPECTOR_SERVER_INSPECTOR_TEXTS_H_

namespace corvane::inspector {

inline constexpr const char* kTokenRefused =
    "the request does not carry the inspector's token: open the URL that corvane-server printed "
    "(or that `corvane inspect` prints)";
inline constexpr const char* kNoSuchRoute = "the inspector serves nothing at this path: ";
inline constexpr const char* kNotCallable = "the inspector does not call the method ";
inline constexpr const char* kBodyNotRequest = "the request body is not the method's request in JSON: ";
inline constexpr const char* kBodyTooLarge = "the request body is larger than the inspector takes (bytes): ";
inline constexpr const char* kMalformedRequest = "the request could not be read as HTTP";
inline constexpr const char* kRecordingNotNamed =
    "the request does not name the recording to stop: POST /api/record/stop?id=ID, the id its stream began with";
inline constexpr const char* kNoSuchRecording = "no recording of the inspector runs with the id ";
// The end of a recording's stream that the page's Stop ended (a success).
inline constexpr const char* kRecordingStopped = "the recording was stopped";

}  // namespace corvane::inspector

#endif  // CORVANE_INSPECTOR_SERVER_INSPECTOR_TEXTS_H_
