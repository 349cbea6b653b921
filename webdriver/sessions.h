// The WebDriver sessions of one endpoint.
//
// A session owns a SessionService (server/service_interface.h): a selection and a snapshot of
// its own beside the gRPC methods' shared one, kept up to date by the same tree updater, so two
// sessions drive two windows at once without seeing each other's selection. It also holds its
// timeouts, the modifiers its key actions hold, and the application it started, if any (ended
// with the session).
//
// SessionTable bounds how many sessions live at once: a slot is reserved before a session is
// built (building waits for its window), so the bound holds under concurrent New Session
// requests; `ready` is false when no slot is free.
//
// Thread safety: every member function is thread-safe. A session's service may be called from
// several requests at once (its methods are thread-safe); its own fields are under its mutex.
#ifndef CORVANE_WEBDRIVER_SESSIONS_H_
#define CORVANE_WEBDRIVER_SESSIONS_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/mutex.h"
#include "server/service_interface.h"
#include "webdriver/key_input.h"

namespace corvane::webdriver {

struct Timeouts {
  std::uint64_t implicit_ms = 0;
  std::uint64_t page_load_ms = 300000;
  std::optional<std::uint64_t> script_ms = 30000;  // null: never
};

// An application a session started, ended with it (SIGTERM, then SIGKILL).
class StartedApplication {
 public:
  explicit StartedApplication(pid_t pid) : pid_(pid) {}
  ~StartedApplication();
  StartedApplication(const StartedApplication&) = delete;
  StartedApplication& operator=(const StartedApplication&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

class Session {
 public:
  Session(std::string id, SessionService service) : id_(std::move(id)), service_(std::move(service)) {}

  const std::string& id() const { return id_; }
  JabServiceInterface& service() { return *service_.service; }
  TreeState& state() { return *service_.state; }

  Timeouts timeouts() const;
  void set_timeouts(const Timeouts& timeouts);
  // The modifiers that key actions hold down.
  HeldModifiers held_modifiers() const;
  void set_held_modifiers(const HeldModifiers& held);
  void adopt_application(std::unique_ptr<StartedApplication> application);

 private:
  const std::string id_;
  SessionService service_;
  mutable Mutex mutex_;
  Timeouts timeouts_ ABSL_GUARDED_BY(mutex_);
  HeldModifiers held_ ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<StartedApplication> application_ ABSL_GUARDED_BY(mutex_);
};

class SessionTable {
 public:
  explicit SessionTable(std::size_t max_sessions) : max_sessions_(max_sessions) {}

  std::size_t max_sessions() const { return max_sessions_; }
  // Takes a slot for a session about to be built; false when none is free.
  bool reserve();
  // Gives back a reserved slot whose session could not be built.
  void cancel_reservation();
  // Puts a built session into its reserved slot.
  void insert(std::shared_ptr<Session> session);
  std::shared_ptr<Session> find(const std::string& id) const;
  // Removes the session; it ends when its last request lets go of it.
  std::shared_ptr<Session> remove(const std::string& id);
  // Whether a New Session could be taken now.
  bool ready() const;
  std::size_t size() const;

  // A fresh session id: 128 random bits in hex.
  static std::string new_id();

 private:
  const std::size_t max_sessions_;
  mutable Mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_ ABSL_GUARDED_BY(mutex_);
  std::size_t reserved_ ABSL_GUARDED_BY(mutex_) = 0;
};

}  // namespace corvane::webdriver

#endif  // CORVANE_WEBDRIVER_SESSIONS_H_
