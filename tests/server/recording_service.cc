/*
 * Each RPC method the header generates funnels into answer(), which records the request, may
 * block, and then fills in a canned response. One mutex guards the record, both hold flags and the
 * count of blocked calls. One condition variable serves both directions: it wakes blocked calls on
 * release, and it wakes a test in await_waiters() when a call arrives. A test sets its hold before
 * starting calls, awaits them, then releases.
 */
#include "tests/server/recording_service.h"

#include <google/protobuf/text_format.h>

#include <string_view>

namespace corvane::testing_support {
namespace {

// The fixed responses, in protobuf's text format.
struct FixedResponse {
  std::string_view method;
  const char* response;
};
constexpr FixedResponse kFixedResponses[] = {
    {"ListJavaWindows", "windows { hwnd: 42 title: \"Title\" } windows { }"},
    {"GetSelectedWindowHwnd", "hwnd: 7"},
    {"GetVersionInfo", "vm_version: \"17\""},
    {"GetInfo", "role: \"push_button\" x: -1 accessible_action: true"},
    {"GetInfoFromAll", "elements { }"},
    {"GetActions", "actions { name: \"click\" }"},
    {"Screenshot", "png: \"PNG\" x: 1 y: 2 width: 3 height: 4"},
    {"Explain", "matches: 2 text: \"explained\""},
    {"SuggestSelectors", "selectors: \"label\""},
};

}  // namespace

std::vector<std::string> RecordingService::received() const {
  MutexLock lock(mutex_);
  return received_;
}

void RecordingService::hold_waiters() {
  MutexLock lock(mutex_);
  holding_ = true;
}

void RecordingService::hold_snapshot() {
  MutexLock lock(mutex_);
  holding_ = true;
  // This flag makes GetInfo and GetInfoFromAll enter wait_while_held(); holding_ is what keeps
  // them there, so both must be set.
  snapshot_held_ = true;
}

bool RecordingService::reads_at_once() const {
  MutexLock lock(mutex_);
  return !snapshot_held_;
}

void RecordingService::release_waiters() {
  {
    MutexLock lock(mutex_);
    holding_ = false;
    snapshot_held_ = false;
  }
  changed_.notify_all();
}

int RecordingService::entered_waiters() const {
  MutexLock lock(mutex_);
  return entered_;
}

bool RecordingService::await_waiters(int count, std::chrono::seconds patience) const {
  MutexLock lock(mutex_);
  return changed_.wait_for(lock, patience, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return entered_ >= count; });
}

void RecordingService::record(const char* method, const google::protobuf::Message& request) {
  MutexLock lock(mutex_);
  // A request with no fields set leaves two spaces between the braces, as in "GetVersionInfo {
  // }".
  received_.push_back(std::string(method) + " { " + request.ShortDebugString() + " }");
}

void RecordingService::wait_while_held() {
  MutexLock lock(mutex_);
  // Counted before the hold is tested, and announced so that await_waiters() rechecks its count;
  // with no hold the call passes straight through.
  ++entered_;
  changed_.notify_all();
  changed_.wait(lock, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return !holding_; });
  --entered_;
}

grpc::Status RecordingService::answer(const char* method, const google::protobuf::Message& request,
                                      google::protobuf::Message* response) {
  // Recorded before any blocking, so received() already shows a call that is still held.
  record(method, request);
  const std::string_view name = method;
  bool reads_held = false;
  {
    // The lock ends with this scope because wait_while_held() takes mutex_ itself.
    MutexLock lock(mutex_);
    reads_held = snapshot_held_;
  }
  if (name == "WaitFor" || (reads_held && (name == "GetInfo" || name == "GetInfoFromAll"))) wait_while_held();
  if (name == "Race") {
    const auto& race = static_cast<const jab::RaceRequest&>(request);
    static_cast<jab::RaceResponse*>(response)->set_index(static_cast<std::uint32_t>(race.selectors_size()));
  }
  if (name == "GetText") {
    const auto& locator = static_cast<const jab::Locator&>(request);
    if (locator.selector() == "refuse") {
      return grpc::Status(grpc::StatusCode::NOT_FOUND, "No element matches selector refuse");
    }
    // Counts bytes: "push_button[name=x]" gives "text of push_button[name".
    static_cast<jab::GetTextResponse*>(response)->set_text("text of " + locator.selector().substr(0, 16));
  }
  for (const FixedResponse& fixed : kFixedResponses) {
    if (fixed.method == name && !google::protobuf::TextFormat::MergeFromString(fixed.response, response)) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "RecordingService: bad fixed response");
    }
  }
  return grpc::Status::OK;
}

}  // namespace corvane::testing_support
