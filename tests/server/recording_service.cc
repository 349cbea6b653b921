#include "tests/server/recording_service.h"

namespace corvane::testing_support {

std::vector<std::string> RecordingService::received() const {
  MutexLock lock(mutex_);
  return received_;
}

void RecordingService::hold_waiters() {
  MutexLock lock(mutex_);
  holding_ = true;
}

void RecordingService::release_waiters() {
  {
    MutexLock lock(mutex_);
    holding_ = false;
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
  received_.push_back(std::string(method) + " { " + request.ShortDebugString() + " }");
}

grpc::Status RecordingService::ListJavaWindows(const jab::Empty& request, jab::ListJavaWindowsResponse* response) {
  record("ListJavaWindows", request);
  auto* window = response->add_windows();
  window->set_hwnd(42);
  window->set_title("Title");
  response->add_windows();
  return grpc::Status::OK;
}

grpc::Status RecordingService::SelectWindow(const jab::WindowInfo& request, jab::Empty*) {
  record("SelectWindow", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::GetSelectedWindowHwnd(const jab::Empty& request,
                                                     jab::GetSelectedWindowHwndResponse* response) {
  record("GetSelectedWindowHwnd", request);
  response->set_hwnd(7);
  return grpc::Status::OK;
}

grpc::Status RecordingService::RefreshTree(const jab::Empty& request, jab::Empty*) {
  record("RefreshTree", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::GetVersionInfo(const jab::Empty& request, jab::VersionInfo* response) {
  record("GetVersionInfo", request);
  response->set_vm_version("17");
  return grpc::Status::OK;
}

grpc::Status RecordingService::WaitFor(const jab::Locator& request, jab::Empty*) {
  record("WaitFor", request);
  MutexLock lock(mutex_);
  ++entered_;
  changed_.notify_all();
  changed_.wait(lock, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return !holding_; });
  --entered_;
  return grpc::Status::OK;
}

grpc::Status RecordingService::Race(const jab::RaceRequest& request, jab::RaceResponse* response) {
  record("Race", request);
  response->set_index(static_cast<std::uint32_t>(request.selectors_size()));
  return grpc::Status::OK;
}

grpc::Status RecordingService::GetInfo(const jab::Locator& request, jab::ElementInfo* response) {
  record("GetInfo", request);
  response->set_role("push_button");
  response->set_x(-1);
  response->set_accessible_action(true);
  return grpc::Status::OK;
}

grpc::Status RecordingService::GetInfoFromAll(const jab::Locator& request, jab::GetInfoFromAllResponse* response) {
  record("GetInfoFromAll", request);
  response->add_elements();
  return grpc::Status::OK;
}

grpc::Status RecordingService::GetText(const jab::Locator& request, jab::GetTextResponse* response) {
  record("GetText", request);
  if (request.selector() == "refuse") return grpc::Status(grpc::StatusCode::NOT_FOUND, "No element matches selector refuse");
  response->set_text("text of " + request.selector().substr(0, 16));
  return grpc::Status::OK;
}

grpc::Status RecordingService::GetActions(const jab::Locator& request, jab::GetActionsResponse* response) {
  record("GetActions", request);
  response->add_actions()->set_name("click");
  return grpc::Status::OK;
}

grpc::Status RecordingService::DoAction(const jab::DoActionRequest& request, jab::Empty*) {
  record("DoAction", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::SetText(const jab::SetTextRequest& request, jab::Empty*) {
  record("SetText", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::Focus(const jab::Locator& request, jab::Empty*) {
  record("Focus", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::Select(const jab::SelectRequest& request, jab::Empty*) {
  record("Select", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::ClearSelection(const jab::Locator& request, jab::Empty*) {
  record("ClearSelection", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::GetSelection(const jab::Locator& request, jab::GetInfoFromAllResponse*) {
  record("GetSelection", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::GetValue(const jab::Locator& request, jab::ValueResponse*) {
  record("GetValue", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::GetTable(const jab::TableRequest& request, jab::TableResponse*) {
  record("GetTable", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::WaitForWindow(const jab::WindowLocator& request, jab::WindowInfo*) {
  record("WaitForWindow", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::CloseWindow(const jab::WindowInfo& request, jab::Empty*) {
  record("CloseWindow", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::PressKeys(const jab::KeysRequest& request, jab::Empty*) {
  record("PressKeys", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::Screenshot(const jab::ScreenshotRequest& request, jab::ScreenshotResponse* response) {
  record("Screenshot", request);
  response->set_png("PNG");
  response->set_x(1);
  response->set_y(2);
  response->set_width(3);
  response->set_height(4);
  return grpc::Status::OK;
}

grpc::Status RecordingService::Explain(const jab::Locator& request, jab::ExplainResponse* response) {
  record("Explain", request);
  response->set_matches(2);
  response->set_text("explained");
  return grpc::Status::OK;
}

grpc::Status RecordingService::SuggestSelectors(const jab::SuggestRequest& request, jab::SuggestResponse* response) {
  record("SuggestSelectors", request);
  response->add_selectors("label");
  return grpc::Status::OK;
}

grpc::Status RecordingService::Click(const jab::ClickRequest& request, jab::Empty*) {
  record("Click", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::WaitForGone(const jab::Locator& request, jab::Empty*) {
  record("WaitForGone", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::WaitForWindowGone(const jab::WindowLocator& request, jab::Empty*) {
  record("WaitForWindowGone", request);
  return grpc::Status::OK;
}

}  // namespace corvane::testing_support
