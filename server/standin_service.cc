// Temporary program: the real start-up with a service whose every method answers UNIMPLEMENTED,
// used only while the service library cannot be built. Delete once it can.
#include "server/startup.h"

namespace {

// Holds no state, so its methods can run concurrently without a lock. The overrides ignore the
// request and leave the response empty, which is enough because the glue sends a response only
// with an OK status. Watch needs no override, as the interface already answers UNIMPLEMENTED for
// it.
class UnimplementedService final : public corvane::JabServiceInterface {
  // The message text is empty, the same as in the interface's default Watch, so a client has only
  // the status code to go by.
  static grpc::Status unimplemented() { return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""); }

 public:
  grpc::Status ListJavaWindows(const jab::Empty&, jab::ListJavaWindowsResponse*) override { return unimplemented(); }
  grpc::Status SelectWindow(const jab::WindowInfo&, jab::Empty*) override { return unimplemented(); }
  grpc::Status GetSelectedWindowHwnd(const jab::Empty&, jab::GetSelectedWindowHwndResponse*) override {
    return unimplemented();
  }
  grpc::Status RefreshTree(const jab::Empty&, jab::Empty*) override { return unimplemented(); }
  grpc::Status GetVersionInfo(const jab::Empty&, jab::VersionInfo*) override { return unimplemented(); }
  grpc::Status WaitFor(const jab::Locator&, jab::Empty*) override { return unimplemented(); }
  grpc::Status Race(const jab::RaceRequest&, jab::RaceResponse*) override { return unimplemented(); }
  grpc::Status GetInfo(const jab::Locator&, jab::ElementInfo*) override { return unimplemented(); }
  grpc::Status GetInfoFromAll(const jab::Locator&, jab::GetInfoFromAllResponse*) override { return unimplemented(); }
  grpc::Status GetText(const jab::Locator&, jab::GetTextResponse*) override { return unimplemented(); }
  grpc::Status GetActions(const jab::Locator&, jab::GetActionsResponse*) override { return unimplemented(); }
  grpc::Status DoAction(const jab::DoActionRequest&, jab::Empty*) override { return unimplemented(); }
};

}  // namespace

int main(int argc, char** argv) {
  // The factory's return type is spelled out to match what start-up expects, an interface pointer
  // or an error report. This factory has no path that returns a report. The result of run_server
  // becomes the exit status of the process.
  return corvane::run_server(
      argc, argv, []() -> std::expected<std::unique_ptr<corvane::JabServiceInterface>, corvane::ErrorReport> {
        return std::make_unique<UnimplementedService>();
      });
}
