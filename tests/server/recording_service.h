// RecordingService: a JabServiceInterface for tests of the gRPC layer. Every method records the
// request it received (its text form, which shows presence) and answers a fixed response; WaitFor
// can be made to block until released.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "server/service_interface.h"

namespace corvane::testing_support {

class RecordingService final : public JabServiceInterface {
 public:
  // The requests received so far, as "<Method> { <request text> }", in arrival order.
  std::vector<std::string> received() const;

  // From now on WaitFor blocks until release_waiters(); entered_waiters() counts who is blocked.
  void hold_waiters();
  void release_waiters();
  int entered_waiters() const;
  // Blocks until `count` calls are inside WaitFor or `patience` has passed; true when they are.
  bool await_waiters(int count, std::chrono::seconds patience) const;

  grpc::Status ListJavaWindows(const jab::Empty& request, jab::ListJavaWindowsResponse* response) override;
  grpc::Status SelectWindow(const jab::WindowInfo& request, jab::Empty* response) override;
  grpc::Status GetSelectedWindowHwnd(const jab::Empty& request, jab::GetSelectedWindowHwndResponse* response) override;
  grpc::Status RefreshTree(const jab::Empty& request, jab::Empty* response) override;
  grpc::Status GetVersionInfo(const jab::Empty& request, jab::VersionInfo* response) override;
  grpc::Status WaitFor(const jab::Locator& request, jab::Empty* response) override;
  grpc::Status Race(const jab::RaceRequest& request, jab::RaceResponse* response) override;
  grpc::Status GetInfo(const jab::Locator& request, jab::ElementInfo* response) override;
  grpc::Status GetInfoFromAll(const jab::Locator& request, jab::GetInfoFromAllResponse* response) override;
  grpc::Status GetText(const jab::Locator& request, jab::GetTextResponse* response) override;
  grpc::Status GetActions(const jab::Locator& request, jab::GetActionsResponse* response) override;
  grpc::Status DoAction(const jab::DoActionRequest& request, jab::Empty* response) override;
  grpc::Status SetText(const jab::SetTextRequest& request, jab::Empty* response) override;
  grpc::Status Focus(const jab::Locator& request, jab::Empty* response) override;
  grpc::Status Select(const jab::SelectRequest& request, jab::Empty* response) override;
  grpc::Status ClearSelection(const jab::Locator& request, jab::Empty* response) override;
  grpc::Status GetSelection(const jab::Locator& request, jab::GetInfoFromAllResponse* response) override;
  grpc::Status GetValue(const jab::Locator& request, jab::ValueResponse* response) override;
  grpc::Status GetTable(const jab::TableRequest& request, jab::TableResponse* response) override;
  grpc::Status WaitForWindow(const jab::WindowLocator& request, jab::WindowInfo* response) override;
  grpc::Status CloseWindow(const jab::WindowInfo& request, jab::Empty* response) override;
  grpc::Status PressKeys(const jab::KeysRequest& request, jab::Empty* response) override;
  // Answers png "PNG", x 1, y 2, width 3, height 4.
  grpc::Status Screenshot(const jab::ScreenshotRequest& request, jab::ScreenshotResponse* response) override;
  grpc::Status Explain(const jab::Locator& request, jab::ExplainResponse* response) override;
  grpc::Status SuggestSelectors(const jab::SuggestRequest& request, jab::SuggestResponse* response) override;
  grpc::Status Click(const jab::ClickRequest& request, jab::Empty* response) override;
  grpc::Status WaitForGone(const jab::Locator& request, jab::Empty* response) override;
  grpc::Status WaitForWindowGone(const jab::WindowLocator& request, jab::Empty* response) override;

 private:
  void record(const char* method, const google::protobuf::Message& request);

  mutable Mutex mutex_;
  mutable CondVar changed_;
  std::vector<std::string> received_ ABSL_GUARDED_BY(mutex_);
  bool holding_ ABSL_GUARDED_BY(mutex_) = false;
  int entered_ ABSL_GUARDED_BY(mutex_) = 0;
};

}  // namespace corvane::testing_support
