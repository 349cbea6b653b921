#include "inspector_server/inspector_endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <utility>

#include "inspector_server/inspector_texts.h"
#include "inspector_server/page_files.h"
#include "inspector_server/url_file.h"
#include "platform/mutex.h"
#include "server/call_cancellation.h"
#include "server/status_texts.h"
#include "webdriver/http_host.h"
#include "webdriver/running_calls.h"
#include "webdriver/wire_texts.h"

namespace corvane::inspector {
namespace {

using webdriver::HttpHost;
using webdriver::Refusal;

constexpr std::string_view kCookieName = "corvane_inspector_token";

// The methods the page may call: what it reads and what its buttons do. Selecting a window changes
// only the inspector's own selection; nothing here closes a window or sets a text wholesale.
using Call = std::function<grpc::Status(JabServiceInterface&, const std::string& body, std::string* answer)>;

google::protobuf::util::JsonPrintOptions print_options() {
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  options.always_print_primitive_fields = true;
  return options;
}

struct BadBody {
  std::string text;
};

template <class Request, class Response>
Call call_of(grpc::Status (JabServiceInterface::*method)(const Request&, Response*)) {
  return [method](JabServiceInterface& service, const std::string& body, std::string* answer) -> grpc::Status {
    Request request;
    if (!body.empty()) {
      const auto parsed = google::protobuf::util::JsonStringToMessage(body, &request);
      if (!parsed.ok()) throw BadBody{std::string(parsed.message())};
    }
    Response response;
    grpc::Status status = (service.*method)(request, &response);
    if (status.ok()) (void)google::protobuf::util::MessageToJsonString(response, answer, print_options());
    return status;
  };
}

const std::map<std::string, Call, std::less<>>& callable() {
  static const auto* calls = new std::map<std::string, Call, std::less<>>{
      {"ListJavaWindows", call_of(&JabServiceInterface::ListJavaWindows)},
      {"SelectWindow", call_of(&JabServiceInterface::SelectWindow)},
      {"GetSelectedWindowHwnd", call_of(&JabServiceInterface::GetSelectedWindowHwnd)},
      {"RefreshTree", call_of(&JabServiceInterface::RefreshTree)},
      {"Screenshot", call_of(&JabServiceInterface::Screenshot)},
      {"GetInfo", call_of(&JabServiceInterface::GetInfo)},
      {"GetInfoFromAll", call_of(&JabServiceInterface::GetInfoFromAll)},
      {"GetText", call_of(&JabServiceInterface::GetText)},
      {"GetActions", call_of(&JabServiceInterface::GetActions)},
      {"GetValue", call_of(&JabServiceInterface::GetValue)},
      {"GetTable", call_of(&JabServiceInterface::GetTable)},
      {"Explain", call_of(&JabServiceInterface::Explain)},
      {"SuggestSelectors", call_of(&JabServiceInterface::SuggestSelectors)},
      {"DoAction", call_of(&JabServiceInterface::DoAction)},
      {"Focus", call_of(&JabServiceInterface::Focus)},
      {"PressKeys", call_of(&JabServiceInterface::PressKeys)},
  };
  return *calls;
}

int http_status_of(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::INVALID_ARGUMENT:
    case grpc::StatusCode::OUT_OF_RANGE:
      return 400;
    case grpc::StatusCode::PERMISSION_DENIED:
      return 403;
    case grpc::StatusCode::NOT_FOUND:
      return 404;
    case grpc::StatusCode::FAILED_PRECONDITION:
      return 409;
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return 429;
    case grpc::StatusCode::UNAVAILABLE:
      return 503;
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return 504;
    default:
      return 500;
  }
}

const char* code_name(grpc::StatusCode code) {
  static constexpr const char* kNames[] = {
      "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
      "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
      "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
      "DATA_LOSS", "UNAUTHENTICATED"};
  const auto index = static_cast<std::size_t>(code);
  return index < std::size(kNames) ? kNames[index] : "UNKNOWN";
}

std::string error_body(grpc::StatusCode code, const std::string& message) {
  return nlohmann::json{{"error", {{"code", code_name(code)}, {"message", message}}}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_error(httplib::Response& response, int http_status, grpc::StatusCode code, const std::string& message) {
  response.status = http_status;
  response.set_content(error_body(code, message), "application/json; charset=utf-8");
  response.set_header("Cache-Control", "no-store");
}

std::string random_token() {
  std::random_device device;
  std::string token;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    const unsigned value = device();
    for (int nibble = 0; nibble < 4; ++nibble) token += kHex[(value >> (nibble * 4)) & 0xf];
  }
  return token;
}

// In time independent of where the texts differ, so the answer's timing tells nothing of the token.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

std::string cookie_token(const httplib::Request& request) {
  const std::string cookies = request.get_header_value("Cookie");
  std::string_view rest = cookies;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.starts_with(kCookieName) && pair.size() > kCookieName.size() && pair[kCookieName.size()] == '=') {
      return std::string(pair.substr(kCookieName.size() + 1));
    }
  }
  return {};
}

void write_url_file(const std::string& path, const std::string& url) {
  // O_NOFOLLOW and 0600: the token is the user's alone, and a link planted there is not followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  const std::string line = url + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// One open event stream: the wake-up that its feed's `ready`, a stop of the server and the page's
// Stop give it; the feed itself is the writer's (serve_stream).
struct Stream {
  Mutex mutex;
  CondVar changed;
  // The feed may hold its first events before any `ready`: the first take is due at once.
  bool ready ABSL_GUARDED_BY(mutex) = true;
  bool stopping ABSL_GUARDED_BY(mutex) = false;
  bool stopped_by_page ABSL_GUARDED_BY(mutex) = false;
  // A recording's name for its Stop (empty for a watch).
  std::string id;
  std::function<void()> stop_feed;
};

std::function<void()> waker(const std::shared_ptr<Stream>& stream) {
  std::weak_ptr<Stream> weak = stream;
  return [weak] {
    if (auto woken = weak.lock()) {
      MutexLock lock(woken->mutex);
      woken->ready = true;
      woken->changed.notify_all();
    }
  };
}

}  // namespace

struct InspectorEndpoint::Parts {
  Parts(const SocketAddress& address, JabServiceInterface& shared, InspectorOptions inspector_options)
      : options(std::move(inspector_options)),
        service(&shared),
        host(address, webdriver::HostLimits{options.max_body_bytes, options.max_connections, std::chrono::seconds(30),
                                            std::chrono::seconds(30), options.allow_other_users}) {}

  InspectorOptions options;
  std::optional<SessionService> session;
  JabServiceInterface* service;
  std::string token;
  std::string url;
  std::optional<std::string> url_file;
  webdriver::RunningCalls running;
  // The recordings' streams, for their Stop.
  Mutex recordings_mutex;
  std::set<std::shared_ptr<Stream>> recordings ABSL_GUARDED_BY(recordings_mutex);
  // Last: it goes first, joining the connection threads before what their handlers use.
  HttpHost host;

  void serve_call(const httplib::Request& request, httplib::Response& response);
  void serve_watch(const httplib::Request& request, httplib::Response& response);
  void serve_record(const httplib::Request& request, httplib::Response& response);
  void serve_record_stop(const httplib::Request& request, httplib::Response& response);
  // Writes the feed's events as server-sent events until it ends, the page goes away or the
  // server stops; `first` (maybe empty) goes out before them. A quiet stream writes a comment
  // every `idle`, which finds a page that went away.
  template <class Event>
  void serve_stream(const std::shared_ptr<Stream>& stream, std::shared_ptr<StreamFeed<Event>> feed, std::string first,
                    std::chrono::milliseconds idle, httplib::Response& response);
};

void InspectorEndpoint::Parts::serve_call(const httplib::Request& request, httplib::Response& response) {
  const std::string method = request.matches[1];
  const auto found = callable().find(method);
  if (found == callable().end()) {
    write_error(response, 404, grpc::StatusCode::NOT_FOUND, kNotCallable + method);
    return;
  }
  CallCancellation cancellation;
  std::string answer;
  grpc::Status status;
  {
    const webdriver::RunningCalls::Call call(running, cancellation);
    if (!call.admitted()) {
      write_error(response, 503, grpc::StatusCode::UNAVAILABLE, kServerShuttingDown);
      return;
    }
    try {
      CallCancellation::CurrentScope current(cancellation);
      status = found->second(*service, request.body, &answer);
    } catch (const BadBody& bad) {
      status = grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, kBodyNotRequest + bad.text);
    }
  }
  if (!status.ok()) {
    write_error(response, http_status_of(status.error_code()), status.error_code(), status.error_message());
    return;
  }
  response.set_content(answer, "application/json; charset=utf-8");
  response.set_header("Cache-Control", "no-store");
}

void InspectorEndpoint::Parts::serve_watch(const httplib::Request& request, httplib::Response& response) {
  if (running.stopping()) {
    write_error(response, 503, grpc::StatusCode::UNAVAILABLE, kServerShuttingDown);
    return;
  }
  auto stream = std::make_shared<Stream>();
  jab::WatchRequest watch;
  watch.set_selector(request.has_param("selector") ? request.get_param_value("selector") : "*");
  auto feed = service->Watch(watch, waker(stream));
  if (!feed) {
    write_error(response, http_status_of(feed.error().error_code()), feed.error().error_code(),
                feed.error().error_message());
    return;
  }
  serve_stream(stream, std::move(*feed), "", std::chrono::seconds(10), response);
}

void InspectorEndpoint::Parts::serve_record(const httplib::Request&, httplib::Response& response) {
  if (running.stopping()) {
    write_error(response, 503, grpc::StatusCode::UNAVAILABLE, kServerShuttingDown);
    return;
  }
  auto stream = std::make_shared<Stream>();
  stream->id = random_token();
  auto feed = service->Record(jab::RecordRequest{}, waker(stream));
  if (!feed) {
    // Another recording runs (the page's, another page's, `corvane record`'s), or no window is selected.
    write_error(response, http_status_of(feed.error().error_code()), feed.error().error_code(),
                feed.error().error_message());
    return;
  }
  // Its name first, for the page's Stop; a page that goes away ends it within a second or two.
  serve_stream(stream, std::move(*feed), "event: started\ndata: {\"id\":\"" + stream->id + "\"}\n\n",
               std::chrono::seconds(1), response);
}

void InspectorEndpoint::Parts::serve_record_stop(const httplib::Request& request, httplib::Response& response) {
  const std::string id = request.has_param("id") ? request.get_param_value("id") : "";
  std::shared_ptr<Stream> found;
  {
    MutexLock lock(recordings_mutex);
    for (const std::shared_ptr<Stream>& stream : recordings) {
      if (!stream->id.empty() && same_token(id, stream->id)) found = stream;
    }
  }
  if (!found) {
    write_error(response, 404, grpc::StatusCode::NOT_FOUND, id.empty() ? kRecordingNotNamed : kNoSuchRecording + id);
    return;
  }
  // The recording ends here, not when the page's stream has read its end: a new one may start at once.
  found->stop_feed();
  {
    MutexLock lock(found->mutex);
    found->stopped_by_page = true;
    found->changed.notify_all();
  }
  response.set_content("{}", "application/json; charset=utf-8");
  response.set_header("Cache-Control", "no-store");
}

template <class Event>
void InspectorEndpoint::Parts::serve_stream(const std::shared_ptr<Stream>& stream,
                                            std::shared_ptr<StreamFeed<Event>> feed, std::string first,
                                            std::chrono::milliseconds idle, httplib::Response& response) {
  stream->stop_feed = [feed] { feed->stop(); };
  const std::optional<webdriver::RunningCalls::StreamId> registered = running.add_stream([stream] {
    MutexLock stream_lock(stream->mutex);
    stream->stopping = true;
    stream->changed.notify_all();
  });
  if (!registered) {
    feed->stop();
    write_error(response, 503, grpc::StatusCode::UNAVAILABLE, kServerShuttingDown);
    return;
  }
  if (!stream->id.empty()) {
    MutexLock lock(recordings_mutex);
    recordings.insert(stream);
  }
  response.set_header("Cache-Control", "no-store");
  response.set_chunked_content_provider(
      "text/event-stream",
      [stream, feed, first = std::move(first), idle](std::size_t, httplib::DataSink& sink) mutable {
        if (!first.empty()) {
          const std::string text = std::exchange(first, std::string());
          if (!sink.write(text.data(), text.size())) return false;
        }
        bool stop = false;
        bool stopped_by_page = false;
        {
          MutexLock lock(stream->mutex);
          // A comment line now and then finds a page that went away while nothing changed.
          const auto until = std::chrono::steady_clock::now() + idle;
          while (!stream->ready && !stream->stopping && !stream->stopped_by_page) {
            if (stream->changed.wait_until(lock, until) == std::cv_status::timeout) break;
          }
          stop = stream->stopping;
          stopped_by_page = stream->stopped_by_page;
          const bool woken = stream->ready;
          stream->ready = false;
          constexpr std::string_view kIdle = ": idle\n\n";
          if (!woken && !stop && !stopped_by_page) return sink.write(kIdle.data(), kIdle.size());
        }
        typename StreamFeed<Event>::Step step = feed->take();
        std::string text;
        for (const Event& event : step.events) {
          std::string json;
          (void)google::protobuf::util::MessageToJsonString(event, &json, print_options());
          text += "data: " + json + "\n\n";
        }
        if (!step.end && stop) step.end = grpc::Status(grpc::StatusCode::UNAVAILABLE, kServerShuttingDown);
        if (!step.end && stopped_by_page) step.end = grpc::Status(grpc::StatusCode::OK, kRecordingStopped);
        if (step.end) {
          text += "event: end\ndata: " + error_body(step.end->error_code(), step.end->error_message()) + "\n\n";
        }
        if (!text.empty() && !sink.write(text.data(), text.size())) return false;
        if (step.end) sink.done();
        return true;
      },
      [this, stream, feed, registered](bool) {
        feed->stop();
        running.remove_stream(*registered);
        MutexLock lock(recordings_mutex);
        recordings.erase(stream);
      });
}

std::expected<std::unique_ptr<InspectorEndpoint>, ErrorReport> InspectorEndpoint::start(const SocketAddress& address,
                                                                                        JabServiceInterface& service,
                                                                                        InspectorOptions options) {
  auto parts = std::make_unique<Parts>(address, service, std::move(options));
  Parts* p = parts.get();
  p->session = service.open_session();
  if (p->session) p->service = p->session->service.get();
  p->token = p->options.token.empty() ? random_token() : p->options.token;
  httplib::Server& server = p->host.server();

  server.set_pre_routing_handler([p](const httplib::Request& request, httplib::Response& response) {
    const Refusal refusal = p->host.refusal(request);
    if (refusal != Refusal::None) {
      const std::string text = refusal == Refusal::TooManyConnections
                                   ? webdriver::kTooManyConnections + std::to_string(p->options.max_connections)
                               : refusal == Refusal::OtherUser ? webdriver::kOtherUserRefusedText
                                                               : webdriver::kUnknownUserRefusedText;
      write_error(response, refusal == Refusal::TooManyConnections ? 503 : 403,
                  refusal == Refusal::TooManyConnections ? grpc::StatusCode::RESOURCE_EXHAUSTED
                                                         : grpc::StatusCode::PERMISSION_DENIED,
                  text);
      response.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string given = request.has_param("token")              ? request.get_param_value("token")
                              : request.has_header("X-Corvane-Token") ? request.get_header_value("X-Corvane-Token")
                                                                      : cookie_token(request);
    if (!same_token(given, p->token)) {
      write_error(response, 403, grpc::StatusCode::PERMISSION_DENIED, kTokenRefused);
      return httplib::Server::HandlerResponse::Handled;
    }
    // The page's later requests (its scripts, its event stream) carry the token as this cookie.
    if (request.has_param("token")) {
      response.set_header("Set-Cookie",
                          std::string(kCookieName) + "=" + p->token + "; Path=/; HttpOnly; SameSite=Strict");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get(".*", [p](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/api/watch") return p->serve_watch(request, response);
    if (request.path == "/api/record") return p->serve_record(request, response);
    const std::string path = request.path == "/" ? "/index.html" : request.path;
    for (const PageFile& file : page_files()) {
      if (file.path == path) {
        response.set_content(std::string(file.bytes), std::string(file.content_type));
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Content-Type-Options", "nosniff");
        // The page runs only its own bundled code, and no other site may frame it.
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                            "frame-ancestors 'none'");
        return;
      }
    }
    write_error(response, 404, grpc::StatusCode::NOT_FOUND, kNoSuchRoute + request.path);
  });
  server.Post(R"(/api/call/([A-Za-z]+))",
              [p](const httplib::Request& request, httplib::Response& response) { p->serve_call(request, response); });
  server.Post("/api/record/stop", [p](const httplib::Request& request, httplib::Response& response) {
    p->serve_record_stop(request, response);
  });
  auto unknown = [](const httplib::Request& request, httplib::Response& response) {
    write_error(response, 404, grpc::StatusCode::NOT_FOUND, kNoSuchRoute + request.path);
  };
  server.Post(".*", unknown);
  server.Put(".*", unknown);
  server.Delete(".*", unknown);
  server.set_error_handler([p](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    if (response.status == 413) {
      write_error(response, 413, grpc::StatusCode::INVALID_ARGUMENT,
                  kBodyTooLarge + std::to_string(p->options.max_body_bytes));
      return;
    }
    if (response.status == 404) return write_error(response, 404, grpc::StatusCode::NOT_FOUND, kNoSuchRoute);
    write_error(response, 400, grpc::StatusCode::INVALID_ARGUMENT, kMalformedRequest);
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    write_error(response, 500, grpc::StatusCode::INTERNAL, kMalformedRequest);
  });

  if (auto listening = p->host.listen("the inspector"); !listening) return std::unexpected(listening.error());
  SocketAddress shown = p->host.bound();
  if (std::all_of(shown.octets.begin(), shown.octets.end(), [](auto octet) { return octet == 0; })) {
    auto loopback =
        parse_socket_address(shown.family == SocketAddress::Family::IPv4 ? "127.0.0.1:" + std::to_string(shown.port)
                                                                         : "[::1]:" + std::to_string(shown.port));
    if (loopback) shown = *loopback;
  }
  p->url = "http://" + to_text(shown) + "/?token=" + p->token;
  if (p->options.grpc_address) {
    p->url_file = inspector_url_file(*p->options.grpc_address);
    if (p->url_file) write_url_file(*p->url_file, p->url);
  }
  return std::unique_ptr<InspectorEndpoint>(new InspectorEndpoint(std::move(parts)));
}

InspectorEndpoint::InspectorEndpoint(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

InspectorEndpoint::~InspectorEndpoint() {
  parts_->running.stop();
  if (parts_->url_file) (void)::unlink(parts_->url_file->c_str());
  parts_->host.server().stop();
}

int InspectorEndpoint::port() const { return parts_->host.port(); }

std::string InspectorEndpoint::url() const { return parts_->url; }

std::expected<std::unique_ptr<SideEndpoint>, ErrorReport> start_inspector_endpoint(
    const SocketAddress& address, JabServiceInterface& service, const SideEndpointSettings& settings) {
  InspectorOptions options;
  options.allow_other_users = settings.allow_other_users;
  options.grpc_address = settings.grpc_address;
  auto started = InspectorEndpoint::start(address, service, std::move(options));
  if (!started) return std::unexpected(started.error());
  return std::unique_ptr<SideEndpoint>(std::move(*started));
}

}  // namespace corvane::inspector
