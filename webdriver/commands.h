// The WebDriver commands: each request's method and path routed to its command, which parses
// the JSON body, calls the session's service (the same methods gRPC calls, so statuses, waits and
// actionability are the service's) and answers the protocol's JSON, `{"value": ...}`, or an
// error through wire_errors.h.
//
// What a command means here, where the protocol leaves room: a window handle is the Java
// window's handle in decimal; `css selector` is the selector language and `tag name` a role; an
// element's text is its accessible text, or its name when it has none; Is Displayed is the
// `showing` state; the implicit wait is the service's event-driven wait; a pointer's click is the
// service's Click (the first actionable match; here the referenced element).
//
// Thread safety: handle() is called from many connection threads at once.
#ifndef CORVANE_WEBDRIVER_COMMANDS_H_
#define CORVANE_WEBDRIVER_COMMANDS_H_

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "server/service_interface.h"
#include "webdriver/sessions.h"
#include "webdriver/wire_errors.h"

namespace corvane::webdriver {

struct CommandOptions {
  std::size_t max_sessions = 4;
  // The bridge agent to start applications with (corvane:options.app); empty: next to the
  // server's program.
  std::string agent_jar;
};

struct Reply {
  int http_status = 200;
  nlohmann::json body;  // {"value": ...}
};

Reply error_reply(const WireError& error);

class Commands {
 public:
  Commands(JabServiceInterface& service, CommandOptions options);
  ~Commands();

  Reply handle(std::string_view method, std::string_view path, std::string_view body);

  bool ready() const { return sessions_.ready(); }
  std::size_t session_count() const { return sessions_.size(); }

 private:
  JabServiceInterface& service_;
  const CommandOptions options_;
  SessionTable sessions_;
};

}  // namespace corvane::webdriver

#endif  // CORVANE_WEBDRIVER_COMMANDS_H_
