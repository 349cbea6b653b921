// RecordingService: a JabServiceInterface for tests of the gRPC layer. Every method records the
// request it received (its text form, which shows presence) and answers its fixed response (the
// table in recording_service.cc; an empty response for a method without one); WaitFor can be made
// to block until released. Its methods are expanded from the service's method table, so a method
// added to jab.proto is recorded and answered without an edit here.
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
  // As if a writer had the snapshot until release_waiters(): reads_at_once() is false, and GetInfo
  // and GetInfoFromAll block as WaitFor does (and count among entered_waiters()).
  void hold_snapshot();
  bool reads_at_once() const override;

  // Besides the fixed responses: Race answers `index` = the number of selectors; GetText answers
  // "text of " + the selector's first 16 bytes, and NOT_FOUND for the selector "refuse";
  // Screenshot answers png "PNG", x 1, y 2, width 3, height 4.
#define CORVANE_RECORDING_METHOD(Method, Request, Response)                            \
  grpc::Status Method(const jab::Request& request, jab::Response* response) override { \
    return answer(#Method, request, response);                                         \
  }
  CORVANE_JAB_UNARY_METHODS(CORVANE_RECORDING_METHOD)
#undef CORVANE_RECORDING_METHOD

 private:
  grpc::Status answer(const char* method, const google::protobuf::Message& request,
                      google::protobuf::Message* response);
  void record(const char* method, const google::protobuf::Message& request);
  void wait_while_held();

  mutable Mutex mutex_;
  mutable CondVar changed_;
  std::vector<std::string> received_ ABSL_GUARDED_BY(mutex_);
  bool holding_ ABSL_GUARDED_BY(mutex_) = false;
  bool snapshot_held_ ABSL_GUARDED_BY(mutex_) = false;
  int entered_ ABSL_GUARDED_BY(mutex_) = 0;
};

}  // namespace corvane::testing_support
