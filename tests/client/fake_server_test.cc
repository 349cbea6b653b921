// The corvane command line against an in-process fake jab.JabService on a
// loopback port: what each subcommand sends, what it prints in both forms,
// and how statuses become error lines and exit statuses.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "client/command_line.h"
#include "client/exit_status.h"
#include "platform/mutex.h"
#include "proto/jab.grpc.pb.h"
#include "wrapper/selector/parser.h"

namespace corvane::client {
namespace {

// Canned answers, and a record of every request, guarded by `mutex`: the
// gRPC threads write, the test thread reads.
class FakeJabService final : public jab::JabService::Service {
 public:
  // One lock covers both the canned answers and the records, so a test takes it to set up a reply
  // and again to read what arrived. Release it before calling corvane(): that call waits for a
  // handler which takes this same lock, so holding it across a command that reaches the server
  // would hang the test.
  Mutex mutex;
  std::optional<grpc::Status> failure ABSL_GUARDED_BY(mutex);  // when set, every method answers it
  // Besides the windows command, lookups by exact title read this list: the tests fill it and then
  // expect select --title and close --title to turn a title into one of these handles. Lookups by
  // --title-match are answered from `found_window` instead.
  jab::ListJavaWindowsResponse windows ABSL_GUARDED_BY(mutex);
  jab::ElementInfo element ABSL_GUARDED_BY(mutex);
  jab::GetInfoFromAllResponse elements ABSL_GUARDED_BY(mutex);
  jab::GetTextResponse text ABSL_GUARDED_BY(mutex);
  jab::GetActionsResponse actions ABSL_GUARDED_BY(mutex);
  jab::VersionInfo version ABSL_GUARDED_BY(mutex);
  // Answered as it stands. SelectWindow only appends to `selections` and does not update this, so
  // hwnd prints what the test put here, whatever was selected earlier.
  std::uint64_t selected_hwnd ABSL_GUARDED_BY(mutex) = 0;
  // Sent back without any matching of selectors, so a test decides the winner itself. It has to be
  // a valid position in the race the test runs, counted from 0, since the client turns it back
  // into a selector.
  std::uint32_t race_index ABSL_GUARDED_BY(mutex) = 0;

  // Method names in the order their handlers took the lock. A name is added before `failure` is
  // looked at, so failed calls are listed too, and an empty list means that no command got as far
  // as a call.
  std::vector<std::string> calls ABSL_GUARDED_BY(mutex);
  std::vector<jab::WindowInfo> selections ABSL_GUARDED_BY(mutex);
  // Shared by WaitFor, GetInfo, GetInfoFromAll, GetText and GetActions, which is why the tests
  // look at back() straight after one command. Focus, ClearSelection, GetSelection and GetValue
  // leave no request here, just their name in `calls`.
  std::vector<jab::Locator> locators ABSL_GUARDED_BY(mutex);
  std::vector<jab::RaceRequest> races ABSL_GUARDED_BY(mutex);
  std::vector<jab::DoActionRequest> action_requests ABSL_GUARDED_BY(mutex);
  std::vector<jab::SelectRequest> select_requests ABSL_GUARDED_BY(mutex);
  std::vector<jab::KeysRequest> key_requests ABSL_GUARDED_BY(mutex);
  std::vector<jab::SetTextRequest> text_requests ABSL_GUARDED_BY(mutex);
  std::vector<jab::WindowLocator> window_locators ABSL_GUARDED_BY(mutex);
  std::vector<jab::TableRequest> table_requests ABSL_GUARDED_BY(mutex);
  std::vector<jab::WindowInfo> closed ABSL_GUARDED_BY(mutex);
  // WaitForWindow answers this whatever title, match kind or timeout it is asked for. A test
  // therefore checks the matching options in `window_locators`, and checks here just what the
  // client does with the window it gets.
  jab::WindowInfo found_window ABSL_GUARDED_BY(mutex);
  jab::ScreenshotResponse shot ABSL_GUARDED_BY(mutex);
  std::vector<jab::ScreenshotRequest> shot_requests ABSL_GUARDED_BY(mutex);

  grpc::Status ListJavaWindows(grpc::ServerContext*, const jab::Empty*,
                               jab::ListJavaWindowsResponse* response) override {
    // The lambda runs inside answer(), which holds the mutex. Clang's thread-safety analysis
    // checks a lambda's body as a function of its own, so the annotation has to say that the lock
    // is held. Lambdas that touch no guarded member, such as the one in RefreshTree, need none.
    return answer("ListJavaWindows", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { *response = windows; });
  }
  grpc::Status SelectWindow(grpc::ServerContext*, const jab::WindowInfo* request, jab::Empty*) override {
    return answer("SelectWindow", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { selections.push_back(*request); });
  }
  grpc::Status GetSelectedWindowHwnd(grpc::ServerContext*, const jab::Empty*,
                                     jab::GetSelectedWindowHwndResponse* response) override {
    return answer("GetSelectedWindowHwnd",
                  [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { response->set_hwnd(selected_hwnd); });
  }
  grpc::Status RefreshTree(grpc::ServerContext*, const jab::Empty*, jab::Empty*) override {
    return answer("RefreshTree", [] {});
  }
  grpc::Status GetVersionInfo(grpc::ServerContext*, const jab::Empty*, jab::VersionInfo* response) override {
    return answer("GetVersionInfo", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { *response = version; });
  }
  grpc::Status WaitFor(grpc::ServerContext*, const jab::Locator* request, jab::Empty*) override {
    return answer("WaitFor", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { locators.push_back(*request); });
  }
  grpc::Status Race(grpc::ServerContext*, const jab::RaceRequest* request, jab::RaceResponse* response) override {
    // The whole request is kept, not just its selectors, so that tests can also check the timeout
    // and the refresh flag and see whether the timeout was set at all.
    return answer("Race", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
      races.push_back(*request);
      response->set_index(race_index);
    });
  }
  grpc::Status GetInfo(grpc::ServerContext*, const jab::Locator* request, jab::ElementInfo* response) override {
    return answer("GetInfo", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
      locators.push_back(*request);
      *response = element;
    });
  }
  grpc::Status GetInfoFromAll(grpc::ServerContext*, const jab::Locator* request,
                              jab::GetInfoFromAllResponse* response) override {
    return answer("GetInfoFromAll", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
      locators.push_back(*request);
      *response = elements;
    });
  }
  grpc::Status GetText(grpc::ServerContext*, const jab::Locator* request, jab::GetTextResponse* response) override {
    return answer("GetText", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
      locators.push_back(*request);
      *response = text;
    });
  }
  grpc::Status GetActions(grpc::ServerContext*, const jab::Locator* request,
                          jab::GetActionsResponse* response) override {
    return answer("GetActions", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
      locators.push_back(*request);
      *response = actions;
    });
  }
  grpc::Status DoAction(grpc::ServerContext*, const jab::DoActionRequest* request, jab::Empty*) override {
    return answer("DoAction", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { action_requests.push_back(*request); });
  }
  grpc::Status Screenshot(grpc::ServerContext*, const jab::ScreenshotRequest* request,
                          jab::ScreenshotResponse* response) override {
    return answer("Screenshot", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
      shot_requests.push_back(*request);
      *response = shot;
    });
  }

  grpc::Status Select(grpc::ServerContext*, const jab::SelectRequest* request, jab::Empty*) override {
    return answer("Select", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { select_requests.push_back(*request); });
  }
  grpc::Status PressKeys(grpc::ServerContext*, const jab::KeysRequest* request, jab::Empty*) override {
    return answer("PressKeys", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { key_requests.push_back(*request); });
  }
  grpc::Status SetText(grpc::ServerContext*, const jab::SetTextRequest* request, jab::Empty*) override {
    return answer("SetText", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { text_requests.push_back(*request); });
  }
  grpc::Status WaitForWindow(grpc::ServerContext*, const jab::WindowLocator* request,
                             jab::WindowInfo* response) override {
    return answer("WaitForWindow", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
      window_locators.push_back(*request);
      *response = found_window;
    });
  }
  // The response is left at its defaults, so the table command gets a table with nothing in it.
  // The tests that use it look at the exit status and at the recorded request.
  grpc::Status GetTable(grpc::ServerContext*, const jab::TableRequest* request, jab::TableResponse*) override {
    return answer("GetTable", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { table_requests.push_back(*request); });
  }
  grpc::Status CloseWindow(grpc::ServerContext*, const jab::WindowInfo* request, jab::Empty*) override {
    return answer("CloseWindow", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { closed.push_back(*request); });
  }
  std::vector<jab::ClickRequest> clicks ABSL_GUARDED_BY(mutex);
  grpc::Status Click(grpc::ServerContext*, const jab::ClickRequest* request, jab::Empty*) override {
    return answer("Click", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { clicks.push_back(*request); });
  }
  // The selector helpers and the methods beyond the first: Explain answers
  // "summary of SELECTOR" even while `failure` is set, when `explain_answers`.
  bool explain_answers ABSL_GUARDED_BY(mutex) = false;
  std::vector<std::string> explained ABSL_GUARDED_BY(mutex);
  jab::SuggestResponse suggestion ABSL_GUARDED_BY(mutex);
  std::vector<jab::WindowLocator> gone_locators ABSL_GUARDED_BY(mutex);
  // This does not go through answer(), because the client asks for an explanation after another
  // call has failed, while `failure` is still set. With `explain_answers` true it succeeds
  // regardless; with it false the explanation fails like the first call, and the client is
  // expected to print the error line alone.
  grpc::Status Explain(grpc::ServerContext*, const jab::Locator* request, jab::ExplainResponse* response) override {
    MutexLock lock(mutex);
    calls.push_back("Explain");
    explained.push_back(request->selector());
    // For example, with `failure` NOT_FOUND and `explain_answers` true, WaitFor for selector a
    // answers NOT_FOUND, and the Explain that follows answers "summary of a".
    if (!explain_answers && failure) return *failure;
    response->set_summary("summary of " + request->selector());
    return grpc::Status::OK;
  }
  grpc::Status SuggestSelectors(grpc::ServerContext*, const jab::SuggestRequest*,
                                jab::SuggestResponse* response) override {
    return answer("SuggestSelectors", [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { *response = suggestion; });
  }
  grpc::Status WaitForWindowGone(grpc::ServerContext*, const jab::WindowLocator* request, jab::Empty*) override {
    return answer("WaitForWindowGone",
                  [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { gone_locators.push_back(*request); });
  }
  grpc::Status Focus(grpc::ServerContext*, const jab::Locator*, jab::Empty*) override {
    return answer("Focus", [] {});
  }
  grpc::Status ClearSelection(grpc::ServerContext*, const jab::Locator*, jab::Empty*) override {
    return answer("ClearSelection", [] {});
  }
  grpc::Status GetSelection(grpc::ServerContext*, const jab::Locator*, jab::GetInfoFromAllResponse*) override {
    return answer("GetSelection", [] {});
  }
  grpc::Status GetValue(grpc::ServerContext*, const jab::Locator*, jab::ValueResponse*) override {
    return answer("GetValue", [] {});
  }

  // Writes `watch_events`, then ends with `watch_end`.
  std::vector<jab::WatchEvent> watch_events ABSL_GUARDED_BY(mutex);
  grpc::Status watch_end ABSL_GUARDED_BY(mutex);
  std::vector<std::string> watched ABSL_GUARDED_BY(mutex);
  // The events and the final status are copied under the lock and written after it is released,
  // because Write can block on the client's reading and would otherwise keep other handlers and
  // the test thread waiting. Copying also leaves `watch_events` in place, so a second watch gets
  // the same stream.
  grpc::Status Watch(grpc::ServerContext*, const jab::WatchRequest* request,
                     grpc::ServerWriter<jab::WatchEvent>* writer) override {
    std::vector<jab::WatchEvent> events;
    grpc::Status end;
    {
      MutexLock lock(mutex);
      calls.push_back("Watch");
      watched.push_back(request->selector());
      // A set `failure` ends the stream before its first event, so the client sees an error with
      // no output before it. A stream that breaks off after some events is made with `watch_end`
      // instead.
      if (failure) return *failure;
      events = watch_events;
      end = watch_end;
    }
    for (const jab::WatchEvent& event : events) writer->Write(event);
    // The status of a server stream reaches the client after its messages, so the error in
    // `watch_end` turns up once the events have been read.
    return end;
  }

 private:
  // The common path of the unary handlers except Explain: record the name, fail if told to,
  // otherwise run the handler's own step and answer OK. The step is a template parameter, so each
  // handler passes its own lambda and needs no locking code.
  template <class Fill>
  grpc::Status answer(const char* method, Fill fill) {
    MutexLock lock(mutex);
    calls.push_back(method);
    // Returning before fill() means that a failed call shows up in `calls` but adds nothing to the
    // request records and leaves the response untouched.
    if (failure) return *failure;
    fill();
    return grpc::Status::OK;
  }
};

struct Outcome {
  int exit_status;
  std::string out;
  std::string err;
};

// Runs the real command line against a real gRPC server in the same process. GoogleTest builds a
// new fixture for each test, so each one starts with no failure set, empty records and a port of
// its own.
class ClientAgainstFakeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    // gRPC stores the chosen number in port_ when BuildAndStart runs, so it can be used only after
    // that.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    // A port that could not be bound is reported as 0, which would otherwise surface later as
    // confusing connection errors in the test body.
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    // The pointer is null when the server did not start or when a test has already taken it down,
    // as UnreachableServerIsUnavailable does. GoogleTest runs TearDown even after a fatal failure
    // in SetUp, so the check is needed there too.
    if (server_) server_->Shutdown();
  }

  Outcome corvane(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--server", "127.0.0.1:" + std::to_string(port_)});
    // New streams for each run, so the text of one command does not mix with that of the next in a
    // test that runs several.
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_corvane(arguments, out, err);
    return {status, out.str(), err.str()};
  }

  // Declared before server_ on purpose. Members are destroyed in reverse order, so the server goes
  // first, and it holds a bare pointer to this service which must stay valid until then.
  FakeJabService service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

// Runs all 14 commands under each of 9 statuses, 126 runs in total. Explain fails with the same
// status here, because `explain_answers` keeps its default of false, and that keeps standard error
// to a single line even for the misses.
TEST_F(ClientAgainstFakeServer, StatusesBecomeOneErrorLineAndAnExitStatus) {
  struct Case {
    grpc::StatusCode code;
    std::string message;
    int exit_status;
    std::string line;
  };
  // Several codes share an exit status: the two misses give 3, bad arguments and ranges 4, a
  // failed precondition 5, an unreachable server 6, and the rest listed here 7. A line break
  // inside a message is printed as backslash and n so that the error stays on one line, and an
  // empty message leaves the code name without a colon after it.
  const std::vector<Case> cases = {
      {grpc::StatusCode::NOT_FOUND, "No element matches selector a", 3,
       "corvane: NOT_FOUND: No element matches selector a\n"},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "No element matched selector a within timeout of 0ms", 3,
       "corvane: DEADLINE_EXCEEDED: No element matched selector a within timeout of 0ms\n"},
      {grpc::StatusCode::INVALID_ARGUMENT, "Parse error: expected a role\nsecond line", 4,
       "corvane: INVALID_ARGUMENT: Parse error: expected a role\\nsecond line\n"},
      {grpc::StatusCode::OUT_OF_RANGE, "too large", 4, "corvane: OUT_OF_RANGE: too large\n"},
      {grpc::StatusCode::FAILED_PRECONDITION, "No window selected. Call SelectWindow first.", 5,
       "corvane: FAILED_PRECONDITION: No window selected. Call SelectWindow first.\n"},
      {grpc::StatusCode::UNAVAILABLE, "going away", 6, "corvane: UNAVAILABLE: going away\n"},
      {grpc::StatusCode::INTERNAL, "JAB call GetVersionInfo failed", 7,
       "corvane: INTERNAL: JAB call GetVersionInfo failed\n"},
      {grpc::StatusCode::UNIMPLEMENTED, "", 7, "corvane: UNIMPLEMENTED\n"},
      {grpc::StatusCode::PERMISSION_DENIED, "no", 7, "corvane: PERMISSION_DENIED: no\n"},
  };
  // Each entry must be valid usage, since a usage error would exit with 2 before reaching the
  // fake. The --json entry shows that an error has the same form on standard error in both output
  // modes.
  const std::vector<std::vector<std::string>> commands = {
      {"windows"},
      {"select", "1"},
      {"hwnd"},
      {"refresh"},
      {"version"},
      {"wait", "a"},
      {"race", "a", "b"},
      {"info", "a"},
      {"all", "a"},
      {"text", "a"},
      {"actions", "a"},
      {"do", "a", "click"},
      {"--json", "info", "a"},
      {"shot", "a", "-o", ::testing::TempDir() + "never-written.png"},
  };
  for (const Case& c : cases) {
    {
      // The inner block ends the lock before the commands run; their handlers need the same mutex.
      MutexLock lock(service_.mutex);
      service_.failure = grpc::Status(c.code, c.message);
    }
    for (const auto& command : commands) {
      const Outcome outcome = corvane(command);
      EXPECT_EQ(outcome.exit_status, c.exit_status) << command[0] << " " << c.message;
      EXPECT_EQ(outcome.err, c.line) << command[0];
      // Standard output stays empty on an error, also with --json, so a script reading it does not
      // mistake an error for a result.
      EXPECT_EQ(outcome.out, "") << command[0];
    }
  }
}

// The port stays in port_ after the server has gone, so corvane() still aims at it and the
// connection is refused.
TEST_F(ClientAgainstFakeServer, UnreachableServerIsUnavailable) {
  // A port that was just in use and now has nobody listening.
  server_->Shutdown();
  server_.reset();
  const Outcome outcome = corvane({"windows"});
  EXPECT_EQ(outcome.exit_status, 6);
  EXPECT_EQ(outcome.out, "");
  // The rest of the message is gRPC's own wording, so only its start is compared. The next check
  // finds the first line break at the very last character, which means the whole error is one
  // line.
  EXPECT_TRUE(outcome.err.starts_with("corvane: UNAVAILABLE: ")) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

// Covers missing and surplus arguments, numbers that do not parse, options that exclude each
// other, and options a command does not have. Each is refused with exit status 2, an error that
// starts with the program's name, and nothing on standard output.
TEST_F(ClientAgainstFakeServer, UsageErrorsExitTwoWithoutCallingTheServer) {
  // The empty list still gets --server from corvane(), so it stands for a command line without a
  // subcommand. The timeout of 23 nines does not fit into 64 bits and must be refused, not cut
  // down to something that fits.
  const std::vector<std::vector<std::string>> usages = {
      {},
      {"nonsense"},
      {"wait"},
      {"do", "a"},
      {"select"},
      {"select", "12x"},
      {"select", "-1"},
      {"select", "1", "--title", "t"},
      {"info", "a", "--timeout", "-5"},
      {"info", "a", "--timeout", "soon"},
      {"info", "a", "--timeout", "99999999999999999999999"},
      {"all", "a", "--timeout", "5"},  // GetInfoFromAll never waits
      {"windows", "--bogus"},
      {"shot"},  // -o is required
      {"shot", "a"},
      {"shot", "a", "b", "-o", "x.png"},
  };
  for (const auto& usage : usages) {
    const Outcome outcome = corvane(usage);
    EXPECT_EQ(outcome.exit_status, 2) << (usage.empty() ? "" : usage[0]);
    EXPECT_TRUE(outcome.err.starts_with("corvane: ")) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  MutexLock lock(service_.mutex);
  // One check after the loop is enough, since `calls` keeps growing across runs: a call from any
  // of the usages above would still be in it.
  EXPECT_TRUE(service_.calls.empty());
}

// The accepted cases run first and the refused ones after them. The counts of three at the end
// therefore prove two things at once: the accepted cases were sent, and the refused ones were not.
TEST_F(ClientAgainstFakeServer, TypedTextAndCommitsReachTheirRequests) {
  // The first case has characters outside ASCII, which must reach both the output and the request
  // unchanged. The third gives an empty --text, which still counts as given and is typed as
  // nothing, unlike keys with neither a key nor a text. The type cases put --commit both before
  // and after the positional arguments.
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"keys", "--text", "\u00e9\U0001F600x"}, "typed \"\u00e9\U0001F600x\"\n"},
      {{"keys", "--on", "text", "End", "--text", "Lyon"}, "pressed End and typed \"Lyon\" on text\n"},
      {{"keys", "--text", ""}, "typed \"\"\n"},
      {{"type", "text", "one"}, "set the text of text\n"},
      {{"type", "--commit", "enter", "text", "two"}, "set the text of text and committed it with Enter\n"},
      {{"type", "text", "three", "--commit", "tab"}, "set the text of text and committed it with Tab\n"},
  };
  for (const auto& item : cases) {
    const Outcome outcome = corvane(item.arguments);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, item.out);
  }
  // Refused are keys with nothing to press or type, keys with --on but still nothing to send, and
  // a commit word that is not known.
  for (const std::vector<std::string>& usage :
       {std::vector<std::string>{"keys"}, {"keys", "--on", "text"}, {"type", "--commit", "later", "text", "x"}}) {
    const Outcome outcome = corvane(usage);
    EXPECT_EQ(outcome.exit_status, 2) << usage.back();
    EXPECT_TRUE(outcome.err.starts_with("corvane: ")) << outcome.err;
  }
  MutexLock lock(service_.mutex);
  ASSERT_EQ(service_.key_requests.size(), 3u);
  EXPECT_EQ(service_.key_requests[0].text(), "\u00e9\U0001F600x");
  // Typed text travels in its own field and is not broken up into key names.
  EXPECT_TRUE(service_.key_requests[0].keys().empty());
  EXPECT_EQ(service_.key_requests[1].text(), "Lyon");
  EXPECT_EQ(service_.key_requests[1].keys(0), "End");
  EXPECT_EQ(service_.key_requests[1].locator().selector(), "text");
  ASSERT_EQ(service_.text_requests.size(), 3u);
  // In the order of the three type cases above. Without --commit the request says COMMIT_NONE.
  const jab::TextCommit commits[] = {jab::COMMIT_NONE, jab::COMMIT_ENTER, jab::COMMIT_TAB};
  const char* texts[] = {"one", "two", "three"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(service_.text_requests[i].commit(), commits[i]) << i;
    EXPECT_EQ(service_.text_requests[i].text(), texts[i]);
  }
}

// Help was asked for, so it goes to standard output with exit status 0, where a usage error exits
// with 2. The exit statuses and the form of the error line are part of the text that scripts rely
// on.
TEST_F(ClientAgainstFakeServer, HelpListsExitStatuses) {
  const Outcome outcome = corvane({"--help"});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_NE(outcome.out.find("Usage: corvane"), std::string::npos);
  EXPECT_NE(outcome.out.find("  6  UNAVAILABLE: the server cannot be reached"), std::string::npos);
  EXPECT_NE(outcome.out.find("corvane: <CODE_NAME>: <message>"), std::string::npos);
}

TEST_F(ClientAgainstFakeServer, WaitOptionsReachTheLocator) {
  struct Case {
    std::vector<std::string> arguments;
    // No value means that the field must be absent from the request. That is different from 0,
    // which is a timeout the user asked for, and has_timeout_ms() tells the two apart.
    std::optional<std::uint64_t> timeout_ms;
    bool refresh;
  };
  // 18446744073709551615 is 2^64 - 1, the largest value the field can hold, and must arrive
  // without being rounded or cut. The text case puts the flag before the selector to show that
  // their order does not matter.
  const std::vector<Case> cases = {
      {{"wait", "push_button"}, std::nullopt, false},
      {{"wait", "push_button", "--timeout", "0"}, 0, false},
      {{"info", "push_button", "--timeout", "1500", "--refresh"}, 1500, true},
      {{"text", "--refresh", "push_button"}, std::nullopt, true},
      {{"actions", "push_button", "--timeout", "18446744073709551615"}, 18446744073709551615ULL, false},
  };
  for (const Case& c : cases) {
    const Outcome outcome = corvane(c.arguments);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    // Taken after the command has returned and released at the end of each round, so the next
    // command's handler can get the lock.
    MutexLock lock(service_.mutex);
    // Stops the test here if nothing was sent, because back() on an empty vector is undefined.
    ASSERT_FALSE(service_.locators.empty());
    const jab::Locator& locator = service_.locators.back();
    EXPECT_EQ(locator.selector(), "push_button");
    EXPECT_EQ(locator.has_timeout_ms(), c.timeout_ms.has_value()) << c.arguments[0];
    if (c.timeout_ms) {
      EXPECT_EQ(locator.timeout_ms(), *c.timeout_ms);
    }
    EXPECT_EQ(locator.refresh_before_fail(), c.refresh);
  }
}

// Text and actions ask the server to report a read the application fails, so that the user sees
// the failure rather than an empty value; --empty-on-failure asks for the empty value instead.
TEST_F(ClientAgainstFakeServer, ReadsAskForBridgeErrorsUnlessTheEmptyValueIsWanted) {
  struct Case {
    std::vector<std::string> arguments;
    bool report;
  };
  // Covers both commands in both modes. The flag also works after the selector and together with
  // --json, and giving a timeout does not change what is reported.
  const std::vector<Case> cases = {
      {{"text", "push_button"}, true},
      {{"actions", "push_button", "--timeout", "0"}, true},
      {{"text", "--empty-on-failure", "push_button"}, false},
      {{"--json", "actions", "push_button", "--empty-on-failure"}, false},
  };
  for (const Case& c : cases) {
    const Outcome outcome = corvane(c.arguments);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    MutexLock lock(service_.mutex);
    ASSERT_FALSE(service_.locators.empty());
    EXPECT_EQ(service_.locators.back().selector(), "push_button");
    EXPECT_EQ(service_.locators.back().report_bridge_errors(), c.report) << c.arguments[0] << " " << c.arguments[1];
  }
  // The failure the server then answers is the command's error.
  {
    // Set only now, since the loop above needs its reads to succeed.
    MutexLock lock(service_.mutex);
    service_.failure = grpc::Status(grpc::StatusCode::UNAVAILABLE,
                                    "The selected window's application does not respond (JAB call "
                                    "GetAccessibleTextInfo failed). Call RefreshTree once it responds again.");
  }
  const Outcome failed = corvane({"text", "push_button"});
  EXPECT_EQ(failed.exit_status, 6);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "corvane: UNAVAILABLE: The selected window's application does not respond (JAB call GetAccessibleTextInfo "
            "failed). Call RefreshTree once it responds again.\n");
  // Other commands have no such flag.
  EXPECT_EQ(corvane({"info", "push_button", "--empty-on-failure"}).exit_status, 2);
}

TEST_F(ClientAgainstFakeServer, RaceSendsAllSelectorsAndNamesTheWinner) {
  {
    MutexLock lock(service_.mutex);
    // Index 1 is the second selector. The reply holds nothing but this number, so the client must
    // look the name up in the list it sent: for "label[name='a b']" and "push_button" it prints "1
    // push_button".
    service_.race_index = 1;
  }
  Outcome outcome = corvane({"race", "label[name='a b']", "push_button", "--timeout", "250"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "1 push_button\n");
  outcome = corvane({"--json", "race", "label", "push_button", "--refresh"});
  EXPECT_EQ(outcome.out, "{\"index\":1,\"selector\":\"push_button\"}\n");
  MutexLock lock(service_.mutex);
  ASSERT_EQ(service_.races.size(), 2u);
  EXPECT_EQ(service_.races[0].selectors().size(), 2);
  EXPECT_EQ(service_.races[0].selectors(0), "label[name='a b']");
  EXPECT_EQ(service_.races[0].timeout_ms(), 250u);
  // The second race was run without --timeout, so the field must be missing rather than 0.
  EXPECT_FALSE(service_.races[1].has_timeout_ms());
  EXPECT_TRUE(service_.races[1].refresh_before_fail());
}

// The selector and the action are separate arguments and land in separate parts of the request. An
// action name with a space, "Toggle Popup", is one argument and is sent whole. Here --json comes
// after the subcommand, which works as it does in front of it.
TEST_F(ClientAgainstFakeServer, DoSendsLocatorAndAction) {
  Outcome outcome = corvane({"do", "push_button[name='OK']", "click", "--timeout", "10"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "did click on push_button[name='OK']\n");
  outcome = corvane({"do", "--json", "push_button", "Toggle Popup"});
  EXPECT_EQ(outcome.out, "{\"done\":true,\"action\":\"Toggle Popup\",\"selector\":\"push_button\"}\n");
  MutexLock lock(service_.mutex);
  ASSERT_EQ(service_.action_requests.size(), 2u);
  const jab::DoActionRequest& first = service_.action_requests[0];
  ASSERT_TRUE(first.has_locator());
  ASSERT_TRUE(first.has_action());
  EXPECT_EQ(first.locator().selector(), "push_button[name='OK']");
  EXPECT_EQ(first.locator().timeout_ms(), 10u);
  EXPECT_EQ(first.action().name(), "click");
  EXPECT_EQ(service_.action_requests[1].action().name(), "Toggle Popup");
}

TEST_F(ClientAgainstFakeServer, SelectByHandleOrByExactTitle) {
  {
    MutexLock lock(service_.mutex);
    // "Demo" and "Demo 2" share a beginning, so a lookup that accepted a prefix would pick wrongly
    // or find two. The two windows titled "Twice" make a title that names no single window.
    for (auto [hwnd, title] : std::vector<std::pair<std::uint64_t, std::string>>{
             {10, "Demo"}, {11, "Demo 2"}, {12, "Twice"}, {13, "Twice"}}) {
      jab::WindowInfo* window = service_.windows.add_windows();
      window->set_hwnd(hwnd);
      window->set_title(title);
    }
  }
  // Handles may be given in hexadecimal and are printed in decimal: 0x1f is 16 + 15 = 31. No
  // window in the list has this handle and the command still succeeds, so the handle is sent
  // without being looked up, and no title is printed.
  Outcome outcome = corvane({"select", "0x1f"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "selected window 31\n");
  outcome = corvane({"select", "--title", "Demo"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "selected window 10 \"Demo\"\n");
  outcome = corvane({"--json", "select", "--title", "Demo 2"});
  // The handle is a string in the JSON form, as protobuf's JSON mapping does for 64-bit integers,
  // because many JSON readers lose digits in numbers that large.
  EXPECT_EQ(outcome.out, "{\"hwnd\":\"11\",\"title\":\"Demo 2\"}\n");

  outcome = corvane({"select", "--title", "demo"});  // exact, so case matters
  EXPECT_EQ(outcome.exit_status, 3);
  EXPECT_EQ(outcome.err, "corvane: NOT_FOUND: no Java window is titled \"demo\"\n");
  outcome = corvane({"select", "--title", "Twice"});
  // An ambiguous title is reported as a bad argument with status 4, not as a miss with 3, and the
  // message lists the handles so that the user can choose one.
  EXPECT_EQ(outcome.exit_status, 4);
  EXPECT_EQ(outcome.err,
            "corvane: INVALID_ARGUMENT: 2 Java windows are titled \"Twice\" (12, 13); select one by HWND\n");

  MutexLock lock(service_.mutex);
  // Three of the five commands reached SelectWindow. The two failed lookups ended before it, so no
  // window was selected by mistake.
  ASSERT_EQ(service_.selections.size(), 3u);
  EXPECT_EQ(service_.selections[0].hwnd(), 31u);
  EXPECT_EQ(service_.selections[1].hwnd(), 10u);
  EXPECT_EQ(service_.selections[1].title(), "Demo");
  EXPECT_EQ(service_.selections[2].hwnd(), 11u);
}

TEST_F(ClientAgainstFakeServer, ControlCommandsSendTheirArguments) {
  {
    MutexLock lock(service_.mutex);
    // Two sources for window lookups: `found_window` answers select --title-match and wait-window
    // through WaitForWindow, while close --title finds its handle in `windows`.
    service_.found_window.set_hwnd(77);
    service_.found_window.set_title("About JabRef");
    jab::WindowInfo* window = service_.windows.add_windows();
    window->set_hwnd(78);
    window->set_title("Preferences");
  }
  EXPECT_EQ(corvane({"choose", "label[name='B']"}).out, "chose label[name='B']\n");
  EXPECT_EQ(corvane({"choose", "--add", "label"}).out, "added label\n");
  EXPECT_EQ(corvane({"--json", "choose", "--remove", "label"}).out,
            "{\"done\":true,\"selector\":\"label\",\"mode\":\"remove\"}\n");
  // --add and --remove exclude each other. The request is refused before it is sent, which is why
  // select_requests holds three entries at the end and not four.
  EXPECT_EQ(corvane({"choose", "--add", "--remove", "label"}).exit_status, 2);
  Outcome keys = corvane({"keys", "--on", "text", "Ctrl+A", "x", "--timeout", "5"});
  EXPECT_EQ(keys.exit_status, 0) << keys.err;
  EXPECT_EQ(keys.out, "pressed Ctrl+A x on text\n");
  EXPECT_EQ(corvane({"keys", "Escape"}).out, "pressed Escape\n");
  // Two calls stand behind this command: WaitForWindow finds the window, then SelectWindow is sent
  // the handle that came back. That is how 77 ends up in `selections`.
  Outcome selected = corvane({"select", "--title-match", "^About", "--regex"});
  EXPECT_EQ(selected.exit_status, 0) << selected.err;
  EXPECT_EQ(selected.out, "selected window 77 \"About JabRef\"\n");
  EXPECT_EQ(corvane({"wait-window", "About", "--contains", "--timeout", "900"}).out,
            "found window 77 \"About JabRef\"\n");
  EXPECT_EQ(corvane({"table", "table", "--first", "5", "--rows", "10"}).exit_status, 0);
  // 1001 rows are more than the command accepts, so this is a usage error and table_requests keeps
  // the one entry from the line before.
  EXPECT_EQ(corvane({"table", "table", "--rows", "1001"}).exit_status, 2);
  EXPECT_EQ(corvane({"close", "--title", "Preferences"}).out, "asked window 78 to close\n");
  EXPECT_EQ(corvane({"close"}).exit_status, 2);

  MutexLock lock(service_.mutex);
  ASSERT_EQ(service_.select_requests.size(), 3u);
  EXPECT_EQ(service_.select_requests[0].mode(), jab::REPLACE);
  EXPECT_EQ(service_.select_requests[1].mode(), jab::ADD);
  EXPECT_EQ(service_.select_requests[2].mode(), jab::REMOVE);
  ASSERT_EQ(service_.key_requests.size(), 2u);
  EXPECT_EQ(service_.key_requests[0].locator().selector(), "text");
  EXPECT_EQ(service_.key_requests[0].locator().timeout_ms(), 5u);
  // Each key argument is one entry, in the order given. "Ctrl+A" stays together as one combination
  // and is not split at the plus sign.
  EXPECT_EQ(std::vector<std::string>(service_.key_requests[0].keys().begin(), service_.key_requests[0].keys().end()),
            (std::vector<std::string>{"Ctrl+A", "x"}));
  EXPECT_FALSE(service_.key_requests[1].has_locator());
  ASSERT_EQ(service_.window_locators.size(), 2u);
  EXPECT_EQ(service_.window_locators[0].match(), jab::REGEX);
  // select --title-match was given no timeout, yet it sends one, explicitly 0. The presence check
  // matters here, since an absent field would also read as 0 in the next line.
  EXPECT_TRUE(service_.window_locators[0].has_timeout_ms());
  EXPECT_EQ(service_.window_locators[0].timeout_ms(), 0u);
  EXPECT_EQ(service_.window_locators[1].match(), jab::CONTAINS);
  EXPECT_EQ(service_.window_locators[1].timeout_ms(), 900u);
  ASSERT_EQ(service_.selections.size(), 1u);
  EXPECT_EQ(service_.selections[0].hwnd(), 77u);
  ASSERT_EQ(service_.table_requests.size(), 1u);
  EXPECT_EQ(service_.table_requests[0].first_row(), 5);
  EXPECT_EQ(service_.table_requests[0].row_count(), 10);
  ASSERT_EQ(service_.closed.size(), 1u);
  EXPECT_EQ(service_.closed[0].hwnd(), 78u);
}

// Each command runs twice against the same canned answers, once for the text a person reads and
// once with --json. Both forms are compared character by character, so a change of spacing or of
// the order of JSON fields fails the test.
TEST_F(ClientAgainstFakeServer, RepliesPrintInBothForms) {
  {
    MutexLock lock(service_.mutex);
    jab::WindowInfo* window = service_.windows.add_windows();
    window->set_hwnd(7);
    window->set_title("Demo");
    service_.selected_hwnd = 7;
    service_.version.set_vm_version("17");
    service_.element.set_role("label");
    service_.element.set_name("Hello");
    *service_.elements.add_elements() = service_.element;
    service_.text.set_text("two\nlines");
    service_.actions.add_actions()->set_name("click");
  }
  struct Case {
    std::vector<std::string> arguments;
    std::string human;
    std::string json;
  };
  // Columns in the text form are as wide as their longest entry or heading, so the handle 7 is set
  // right-aligned under the four letters of HWND. Fields the fake left unset still appear in the
  // JSON with their defaults, such as "x":0, so a reader need not handle missing ones.
  const std::vector<Case> cases = {
      {{"windows"}, "HWND  TITLE\n   7  \"Demo\"\n", "{\"windows\":[{\"hwnd\":\"7\",\"title\":\"Demo\"}]}\n"},
      {{"hwnd"}, "7\n", "{\"hwnd\":\"7\"}\n"},
      {{"refresh"}, "tree refreshed\n", "{\"refreshed\":true}\n"},
      {{"wait", "label"}, "found label\n", "{\"found\":true,\"selector\":\"label\"}\n"},
      {{"all", "label"},
       "ROLE   NAME     STATES  X  Y  WIDTH  HEIGHT\nlabel  \"Hello\"          0  0      0       0\n",
       "{\"elements\":[{\"name\":\"Hello\",\"role\":\"label\",\"states\":[],\"states_en_us\":[],\"description\":\"\","
       "\"x\":0,\"y\":0,\"width\":0,\"height\":0,\"accessible_action\":false,\"accessible_text\":false,"
       "\"accessible_selection\":false,\"children_count\":0,\"index_in_parent\":0,\"depth\":0}]}\n"},
      {{"all", "label", "--tree"}, "label \"Hello\" @0,0 0x0\n", ""},
      {{"text", "label"}, "two\nlines\n", "{\"text\":\"two\\nlines\"}\n"},
      {{"actions", "label"}, "click\n", "{\"actions\":[\"click\"]}\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = corvane(c.arguments);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.human) << c.arguments[0];
    EXPECT_EQ(outcome.err, "");
    // An empty expectation means that the JSON form is not checked for this entry, as for all
    // --tree.
    if (c.json.empty()) continue;
    std::vector<std::string> json_arguments = c.arguments;
    json_arguments.push_back("--json");
    outcome = corvane(json_arguments);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.json) << c.arguments[0];
  }
  Outcome outcome = corvane({"version"});
  // The version command prints more than this one line, and only its first field was set, so just
  // the text up to the first line break is compared.
  EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), "vm_version                 17");
  outcome = corvane({"info", "--json", "label"});
  EXPECT_TRUE(outcome.out.starts_with("{\"name\":\"Hello\",\"role\":\"label\",")) << outcome.out;
}

namespace shot_files {

// Reads the bytes as they are: binary mode keeps Windows from translating line ends, which would
// alter a picture. A file that cannot be opened gives an empty string rather than an error, so
// compare the result with content that is not empty.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace shot_files

TEST_F(ClientAgainstFakeServer, ShotWritesThePictureAndReportsIt) {
  // The length is passed because the text contains zero bytes: built from the literal alone, the
  // string would end at the first of them, after 8 bytes. The full count is 8, then two zeros,
  // then the 10 characters of " any bytes", 20 in total, which is the number the command must
  // report.
  const std::string picture("\x89PNG\r\n\x1a\n\0\0 any bytes", 20);
  {
    MutexLock lock(service_.mutex);
    service_.shot.set_png(picture);
    service_.shot.set_x(20);
    service_.shot.set_y(-30);
    service_.shot.set_width(40);
    service_.shot.set_height(50);
  }
  const std::string file = ::testing::TempDir() + "corvane-shot-window.png";
  // Removes what an earlier run may have left, so the content read below must come from this
  // command.
  std::filesystem::remove(file);
  Outcome outcome = corvane({"shot", "-o", file});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  // The origin may be negative, as the y of -30 here, because screen coordinates can lie above or
  // to the left of the main display's corner.
  EXPECT_EQ(outcome.out, "wrote " + file + " (20 bytes): 40 x 50 pixels at 20, -30\n");
  EXPECT_EQ(shot_files::read_file(file), picture);

  const std::string element_file = ::testing::TempDir() + "corvane-shot-element.png";
  outcome = corvane({"--json", "shot", "panel[name='a']", "--timeout", "5", "--output", element_file});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  std::string element_file_in_json;  // a Windows path's backslashes are escaped
  // Builds the path as JSON writes it, with each backslash doubled. Where paths use forward
  // slashes the text comes out unchanged.
  for (char c : element_file) {
    if (c == '\\') element_file_in_json += '\\';
    element_file_in_json += c;
  }
  EXPECT_EQ(outcome.out,
            "{\"file\":\"" + element_file_in_json + "\",\"bytes\":20,\"x\":20,\"y\":-30,\"width\":40,\"height\":50}\n");
  EXPECT_EQ(shot_files::read_file(element_file), picture);

  MutexLock lock(service_.mutex);
  ASSERT_EQ(service_.shot_requests.size(), 2u);
  // Without a selector: no target at all, which is the selected window.
  EXPECT_EQ(service_.shot_requests[0].target_case(), jab::ScreenshotRequest::TARGET_NOT_SET);
  // With a selector the target is a locator, and the timeout travels inside it. That is why
  // --timeout has no place in a request without a selector.
  ASSERT_TRUE(service_.shot_requests[1].has_locator());
  EXPECT_EQ(service_.shot_requests[1].locator().selector(), "panel[name='a']");
  EXPECT_EQ(service_.shot_requests[1].locator().timeout_ms(), 5u);
}

// The command must not open or truncate its target until it has a picture to put there. The old
// content is the evidence: opening the file for writing too early would empty it even though the
// call fails.
TEST_F(ClientAgainstFakeServer, AFailedShotLeavesTheFileAsItWas) {
  const std::string file = ::testing::TempDir() + "corvane-shot-kept.png";
  {
    // The block closes the stream, which flushes the text to the file before the command runs.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "the earlier picture";
  }
  {
    MutexLock lock(service_.mutex);
    service_.failure = grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                                    "The element is not showing on the screen, so it has no picture");
  }
  const Outcome outcome = corvane({"shot", "menu_item", "-o", file});
  EXPECT_EQ(outcome.exit_status, 5);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "corvane: FAILED_PRECONDITION: The element is not showing on the screen, so it has no picture\n");
  EXPECT_EQ(shot_files::read_file(file), "the earlier picture");
}

// Here the server call succeeds and the local write fails. There is no gRPC status to report, so
// the exit status is 1 and the error line carries no code name.
TEST_F(ClientAgainstFakeServer, AShotThatCannotBeWrittenExitsOne) {
  {
    MutexLock lock(service_.mutex);
    service_.shot.set_png("png");
  }
  const std::string file = ::testing::TempDir() + "no-such-directory/x.png";
  const Outcome outcome = corvane({"shot", "-o", file});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "corvane: cannot write " + file + "\n");
}

}  // namespace
}  // namespace corvane::client

namespace corvane::client {
namespace {

TEST_F(ClientAgainstFakeServer, WatchPrintsOneLinePerEventUntilTheStreamEnds) {
  // Builds one event. SYNCED marks a point in the stream and has no element, so the element is
  // filled in for the other kinds only. All elements share one place and size, which keeps the
  // expected lines short.
  auto event = [](jab::WatchEvent::Kind kind, std::uint64_t id, const std::string& name, bool replaced = false) {
    jab::WatchEvent made;
    made.set_kind(kind);
    made.set_element_id(id);
    made.set_snapshot_replaced(replaced);
    if (kind != jab::WatchEvent::SYNCED) {
      made.mutable_element()->set_role("label");
      made.mutable_element()->set_name(name);
      made.mutable_element()->set_x(10);
      made.mutable_element()->set_y(20);
      made.mutable_element()->set_width(100);
      made.mutable_element()->set_height(16);
    }
    return made;
  };
  {
    MutexLock lock(service_.mutex);
    // The events carry no count, so the client has to keep one. Two additions make 2 at the first
    // SYNCED, the change leaves it alone, and the removal brings it to 1 at the second, which must
    // then be worded in the singular. The last event also says that the snapshot was replaced.
    service_.watch_events = {event(jab::WatchEvent::ADDED, 3, "Idle"),
                             event(jab::WatchEvent::ADDED, 4, "0 \"items\""),
                             event(jab::WatchEvent::SYNCED, 0, ""),
                             event(jab::WatchEvent::CHANGED, 3, "Busy"),
                             event(jab::WatchEvent::REMOVED, 4, "0 \"items\""),
                             event(jab::WatchEvent::SYNCED, 0, "", true)};
    service_.watch_end = grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                                      "The selected window has closed. Call SelectWindow to select another.");
  }
  const Outcome human = corvane({"watch", "label"});
  EXPECT_EQ(human.out,
            "added #3 label \"Idle\" at 10,20 100x16\n"
            "added #4 label \"0 \\\"items\\\"\" at 10,20 100x16\n"
            "synced: 2 elements match\n"
            "changed #3 label \"Busy\" at 10,20 100x16\n"
            "removed #4 label \"0 \\\"items\\\"\" at 10,20 100x16\n"
            "synced: new snapshot, 1 element matches\n");
  // The stream ends with an error after six good events. The lines already printed stay on
  // standard output, and the error goes to standard error and sets the exit status.
  EXPECT_EQ(human.err,
            "corvane: FAILED_PRECONDITION: The selected window has closed. Call SelectWindow to select another.\n");
  EXPECT_EQ(human.exit_status, 5);

  // The fake sends the same events again, now printed as one JSON object to a line so that a
  // reader can handle each as it arrives. Element ids are strings, like other 64-bit numbers, and
  // a SYNCED object leaves out the id and the element.
  const Outcome json = corvane({"--json", "watch", "label"});
  std::istringstream lines(json.out);
  std::vector<std::string> read;
  for (std::string line; std::getline(lines, line);) read.push_back(line);
  ASSERT_EQ(read.size(), 6u) << json.out;
  EXPECT_TRUE(read[0].starts_with("{\"kind\":\"ADDED\",\"element_id\":\"3\",\"element\":{\"name\":\"Idle\","))
      << read[0];
  EXPECT_TRUE(read[0].ends_with("}}")) << read[0];
  EXPECT_NE(read[1].find("\"name\":\"0 \\\"items\\\"\""), std::string::npos) << read[1];
  EXPECT_EQ(read[2], "{\"kind\":\"SYNCED\",\"snapshot_replaced\":false}");
  EXPECT_TRUE(read[3].starts_with("{\"kind\":\"CHANGED\",\"element_id\":\"3\"")) << read[3];
  EXPECT_TRUE(read[4].starts_with("{\"kind\":\"REMOVED\",\"element_id\":\"4\"")) << read[4];
  EXPECT_EQ(read[5], "{\"kind\":\"SYNCED\",\"snapshot_replaced\":true}");
  EXPECT_EQ(json.exit_status, 5);

  MutexLock lock(service_.mutex);
  // One entry for each of the two runs above, with the selector as it was given.
  EXPECT_EQ(service_.watched, (std::vector<std::string>{"label", "label"}));
}

TEST_F(ClientAgainstFakeServer, WatchNeedsASelector) {
  const Outcome outcome = corvane({"watch"});
  EXPECT_EQ(outcome.exit_status, 2);
  MutexLock lock(service_.mutex);
  EXPECT_TRUE(service_.watched.empty());
}

TEST_F(ClientAgainstFakeServer, ClickSendsItsTargetButtonCountAndModifiers) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string request;  // the ClickRequest the server got, as its debug text on one line
  };
  // Fields left at their defaults do not show in the debug text, so a plain click sends nothing
  // but its target. Offsets and screen points may be negative. "Shift+ctrl" is split at the plus
  // sign into two modifiers whose case is kept. The JSON output names the left button even though
  // the request does not mention it.
  const Case cases[] = {
      {{"click", "panel"}, "clicked panel\n", "locator { selector: \"panel\" }"},
      {{"click", "panel", "--offset", "3,-4", "--button", "right", "--count", "2", "--modifiers", "Shift+ctrl",
        "--timeout", "50"},
       "clicked panel (offset 3,-4, right button, 2 clicks, Shift+ctrl)\n",
       "locator { selector: \"panel\" timeout_ms: 50 } offset { x: 3 y: -4 } button: BUTTON_RIGHT click_count: 2 "
       "modifiers: \"Shift\" modifiers: \"ctrl\""},
      {{"click", "--at", "-10,20", "--button", "middle"},
       "clicked at -10,20 (middle button)\n",
       "screen_point { x: -10 y: 20 } button: BUTTON_MIDDLE"},
      {{"--json", "click", "--at", "1,2", "--count", "3"},
       "{\"done\":true,\"at\":\"1,2\",\"button\":\"left\",\"count\":\"3\"}\n",
       "screen_point { x: 1 y: 2 } click_count: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const Outcome outcome = corvane(c.arguments);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    MutexLock lock(service_.mutex);
    ASSERT_FALSE(service_.clicks.empty());
    // ShortDebugString puts the whole message on one line, so a single comparison also catches a
    // field that was sent but not expected.
    std::string sent = service_.clicks.back().ShortDebugString();
    EXPECT_EQ(sent, c.request);
  }

  // Usage errors never reach the server.
  const std::vector<std::vector<std::string>> usages = {
      {"click"},
      {"click", "panel", "--at", "1,2"},
      {"click", "--at", "1,2", "--offset", "1,1"},
      {"click", "--at", "1,2", "--timeout", "5"},
      {"click", "--at", "1"},
      {"click", "--at", "1,2,3"},
      {"click", "--at", "x,2"},
      {"click", "panel", "--offset", "1,"},
      {"click", "panel", "--button", "fourth"},
      {"click", "panel", "--count", "-1"},
  };
  // The accepted clicks above are already recorded, so the refused ones are measured against this
  // count rather than against zero.
  std::size_t sent_before = 0;
  {
    MutexLock lock(service_.mutex);
    sent_before = service_.clicks.size();
  }
  for (const auto& usage : usages) {
    const Outcome outcome = corvane(usage);
    EXPECT_EQ(outcome.exit_status, 2) << usage.back();
    EXPECT_TRUE(outcome.err.starts_with("corvane: ")) << outcome.err;
  }
  MutexLock lock(service_.mutex);
  EXPECT_EQ(service_.clicks.size(), sent_before);
}

// An option that would do nothing in the command as given is refused with
// one line naming it, before any call; the same options where they apply
// reach the request.
TEST_F(ClientAgainstFakeServer, OptionsThatWouldDoNothingAreRefusedByName) {
  const std::string file = ::testing::TempDir() + "corvane-shot-refused.png";
  struct Case {
    std::vector<std::string> arguments;
    std::string error;  // the first line on standard error
  };
  // What counts is that the option was given, not its value: shot without a selector refuses
  // --timeout 0 just as it refuses 5. An empty --title is refused for select and for close, and
  // adding --ignore-case to it does not change which error is reported.
  const Case cases[] = {
      {{"wait-window", "About", "--refresh"},
       "corvane: --refresh does not apply to wait-window (it rebuilds an element snapshot, and each look reads the "
       "window list anew)"},
      {{"wait-window", "About", "--gone", "--refresh", "--timeout", "5"},
       "corvane: --refresh does not apply to wait-window (it rebuilds an element snapshot, and each look reads the "
       "window list anew)"},
      {{"click", "--at", "1,2", "--refresh"},
       "corvane: --refresh does not apply to click --at (a screen point is clicked at once, with no element)"},
      {{"click", "--at", "1,2", "--strict"},
       "corvane: --strict does not apply to click --at (a screen point is clicked at once, with no element)"},
      {{"click", "--at", "1,2", "--timeout", "5"},
       "corvane: --timeout does not apply to click --at (a screen point is clicked at once, with no element)"},
      {{"shot", "-o", file, "--timeout", "5"},
       "corvane: --timeout does not apply to shot without a SELECTOR (the selected window is photographed at once, "
       "with no element)"},
      {{"shot", "-o", file, "--timeout", "0"},
       "corvane: --timeout does not apply to shot without a SELECTOR (the selected window is photographed at once, "
       "with no element)"},
      {{"shot", "-o", file, "--strict"},
       "corvane: --strict does not apply to shot without a SELECTOR (the selected window is photographed at once, "
       "with no element)"},
      {{"keys", "Escape", "--timeout", "5"},
       "corvane: --timeout does not apply to keys without --on (the keys go to the selected window's focus at once, "
       "with no element)"},
      {{"keys", "--text", "ab", "--refresh"},
       "corvane: --refresh does not apply to keys without --on (the keys go to the selected window's focus at once, "
       "with no element)"},
      {{"select", "12", "--ignore-case"},
       "corvane: --ignore-case does not apply to select HWND (it compares titles, and a handle names its window)"},
      {{"select", "--title", ""},
       "corvane: --title needs the window's title; an empty one names no window (use its HWND)"},
      {{"select", "--title", "", "--ignore-case"},
       "corvane: --title needs the window's title; an empty one names no window (use its HWND)"},
      {{"close", "--title", ""},
       "corvane: --title needs the window's title; an empty one names no window (use its HWND)"},
  };
  // Starts without the file, so its absence after the loop shows that the refused shot commands
  // did not create it.
  std::filesystem::remove(file);
  for (const Case& c : cases) {
    std::string given;
    for (const std::string& argument : c.arguments) given += " " + argument;
    SCOPED_TRACE(given);
    const Outcome outcome = corvane(c.arguments);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.out, "");
    // Compares the error up to its first line break, because a usage error is followed by a second
    // line that points to --help.
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  {
    MutexLock lock(service_.mutex);
    // Read before the accepted commands below, which do call the server. After them this check
    // could no longer tell the two groups apart.
    EXPECT_TRUE(service_.calls.empty());
    service_.found_window.set_hwnd(77);
    jab::WindowInfo* window = service_.windows.add_windows();
    window->set_hwnd(78);
    window->set_title("Preferences");
  }

  // Where they apply, they are sent.
  EXPECT_EQ(corvane({"click", "panel", "--refresh", "--strict", "--timeout", "7"}).exit_status, 0);
  // The same options as in the refused cases, now with an element to apply them to. Each command
  // has a timeout of its own, from 7 to 10, so a value that landed in the wrong request would
  // show.
  EXPECT_EQ(corvane({"shot", "panel", "-o", file, "--refresh", "--strict", "--timeout", "8"}).exit_status, 0);
  EXPECT_EQ(corvane({"keys", "--on", "text", "Escape", "--refresh", "--strict", "--timeout", "9"}).exit_status, 0);
  // Ignoring case, this finds "Preferences" in the window list, so handle 78 must arrive in
  // SelectWindow although the title was typed in capitals.
  EXPECT_EQ(corvane({"select", "--title", "PREFERENCES", "--ignore-case"}).exit_status, 0);
  EXPECT_EQ(corvane({"wait-window", "About", "--timeout", "10"}).exit_status, 0);
  EXPECT_EQ(corvane({"close", "78"}).exit_status, 0);
  MutexLock lock(service_.mutex);
  // Folds the three options of a locator into one short text: a timeout of 7 with both flags gives
  // "7 refresh strict". A flag that was not sent is simply missing from it.
  const auto sent = [](const jab::Locator& locator) {
    return std::to_string(locator.timeout_ms()) + (locator.refresh_before_fail() ? " refresh" : "") +
           (locator.strict() ? " strict" : "");
  };
  ASSERT_EQ(service_.clicks.size(), 1u);
  EXPECT_EQ(sent(service_.clicks[0].locator()), "7 refresh strict");
  ASSERT_EQ(service_.shot_requests.size(), 1u);
  EXPECT_EQ(sent(service_.shot_requests[0].locator()), "8 refresh strict");
  ASSERT_EQ(service_.key_requests.size(), 1u);
  EXPECT_EQ(sent(service_.key_requests[0].locator()), "9 refresh strict");
  ASSERT_EQ(service_.selections.size(), 1u);
  EXPECT_EQ(service_.selections[0].hwnd(), 78u);
  ASSERT_EQ(service_.window_locators.size(), 1u);
  EXPECT_EQ(service_.window_locators[0].timeout_ms(), 10u);
  ASSERT_EQ(service_.closed.size(), 1u);
  EXPECT_EQ(service_.closed[0].hwnd(), 78u);
}

// Every command whose request waits for its element prints the short
// explanation of its selector under the error of a miss; `all`, which does
// not wait, prints none.
TEST_F(ClientAgainstFakeServer, TheExplanationFollowsTheMissOfEveryCommandThatWaits) {
  const std::string png = ::testing::TempDir() + "never-written-hint.png";
  // Fifteen entries, a number the Explain count at the end of the test depends on. A new command
  // that waits for its element belongs here, and the count must then grow with it.
  const std::vector<std::vector<std::string>> waiting = {
      {"wait", "a"},           {"info", "a"},
      {"text", "a"},           {"actions", "a"},
      {"do", "a", "click"},    {"shot", "a", "-o", png},
      {"type", "a", "x"},      {"focus", "a"},
      {"choose", "a"},         {"clear", "a"},
      {"selected", "a"},       {"value", "a"},
      {"table", "a"},          {"keys", "--on", "a", "Enter"},
      {"--json", "info", "a"},
  };
  for (grpc::StatusCode code : {grpc::StatusCode::NOT_FOUND, grpc::StatusCode::DEADLINE_EXCEEDED}) {
    {
      MutexLock lock(service_.mutex);
      service_.failure = grpc::Status(code, "missed a");
      // Lets Explain answer while the command's own call goes on failing, as it must for a summary
      // to appear under the error.
      service_.explain_answers = true;
    }
    const std::string line = "corvane: " + status_code_name(code) + ": missed a\n";
    for (const auto& command : waiting) {
      const Outcome outcome = corvane(command);
      EXPECT_EQ(outcome.exit_status, 3) << command[0];
      // The summary follows the error line, indented by two spaces. The exact comparison also
      // holds for the --json entry, whose explanation goes to standard error in the same plain
      // form.
      EXPECT_EQ(outcome.err, line + "  summary of a\n") << command[0];
    }
    EXPECT_EQ(corvane({"all", "a"}).err, line);
    EXPECT_EQ(corvane({"keys", "Enter"}).err, line);  // no selector, nothing to explain
  }
  // Another failure is no miss.
  {
    MutexLock lock(service_.mutex);
    service_.failure =
        grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "No window selected. Call SelectWindow first.");
  }
  // The selector is present, but a failed precondition says nothing about whether it matches, so
  // no summary is printed although Explain would have answered.
  EXPECT_EQ(corvane({"value", "a"}).err,
            "corvane: FAILED_PRECONDITION: No window selected. Call SelectWindow first.\n");
  MutexLock lock(service_.mutex);
  // Two status codes times fifteen commands make 30 explanations. all, keys without --on and the
  // failed precondition must have added none, so this shows that they did not even ask.
  EXPECT_EQ(std::count(service_.calls.begin(), service_.calls.end(), "Explain"), 2 * 15);
}

// Race names its selectors as the user wrote them, and explains each.
TEST_F(ClientAgainstFakeServer, RacesMissNamesTheSelectorsAsWrittenAndExplainsEach) {
  {
    MutexLock lock(service_.mutex);
    // The server's text has a placeholder for each selector in its brackets. The client is
    // expected to put the selectors as typed in their place and to keep the words around them,
    // including the timeout.
    service_.failure = grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                                    "No element matched any of selectors [Selector { ... }, Selector { ... }] within "
                                    "timeout of 250ms");
    service_.explain_answers = true;
  }
  const Outcome outcome = corvane({"race", "label[name='a b']", "push_button", "--timeout", "250"});
  EXPECT_EQ(outcome.exit_status, 3);
  EXPECT_EQ(outcome.err,
            "corvane: DEADLINE_EXCEEDED: No element matched any of selectors [\"label[name='a b']\", \"push_button\"] "
            "within timeout of 250ms\n"
            "  label[name='a b']:\n"
            "    summary of label[name='a b']\n"
            "  push_button:\n"
            "    summary of push_button\n");
  // Any other text is the server's, unchanged.
  {
    MutexLock lock(service_.mutex);
    // This text has no bracketed list to replace, so it must pass through as it is. Explain now
    // fails as well, and the failed explanation adds nothing to the output.
    service_.failure = grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "something else");
    service_.explain_answers = false;
  }
  EXPECT_EQ(corvane({"race", "a", "b"}).err, "corvane: DEADLINE_EXCEEDED: something else\n");
}

// A selector that does not parse gets the caret, then the slip in plain
// words; of several selectors only the one that does not parse.
TEST_F(ClientAgainstFakeServer, ParseErrorsGetTheCaretAndThenTheSlipInPlainWords) {
  // The value has a space and no quotes, so the parser stops at it.
  const std::string bad = "push_button[name=Save As]";
  // The fake does not parse selectors, so the test runs the project's own parser to get a genuine
  // error message and lets the fake answer with it. The assertion comes first because error() may
  // be used only when parsing failed.
  auto parsed = selector::parse_selector(bad);
  ASSERT_FALSE(parsed.has_value());
  {
    MutexLock lock(service_.mutex);
    service_.failure = grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, parsed.error().message);
  }
  const std::string line = error_line(grpc::StatusCode::INVALID_ARGUMENT, parsed.error().message) + "\n";
  Outcome outcome = corvane({"wait", bad});
  EXPECT_EQ(outcome.exit_status, 4);
  // The selector is repeated with an indent of two, and the carets mark the first word of the
  // value. "push_button[name=" has 17 characters, so with the indent there are 19 spaces before
  // the four carets under "Save".
  EXPECT_EQ(outcome.err, line +
                             "  push_button[name=Save As]\n"
                             "                   ^^^^\n"
                             "  the value Save As needs quotes: [name='Save As']\n");
  outcome = corvane({"race", "label", bad});
  // With several selectors the faulty one gets a heading and its lines move in by two more spaces.
  // "label" parses and is not mentioned.
  EXPECT_EQ(outcome.err, line +
                             "  push_button[name=Save As]:\n"
                             "    push_button[name=Save As]\n"
                             "                     ^^^^\n"
                             "    the value Save As needs quotes: [name='Save As']\n");
  MutexLock lock(service_.mutex);
  // The caret and the hint are worked out in the client, so a parse error costs no second call to
  // the server.
  EXPECT_EQ(std::count(service_.calls.begin(), service_.calls.end(), "Explain"), 0);
}

// Goes through the three shapes of an answer: the target is a table cell, it is some other element
// inside the one suggested, or nothing inside it is named. The fake ignores the point and the
// focus it is asked about, so the output depends on `suggestion` alone.
TEST_F(ClientAgainstFakeServer, PickSaysWhereTheTargetLiesInsideTheElementItAnswers) {
  {
    MutexLock lock(service_.mutex);
    jab::ElementInfo* table = service_.suggestion.mutable_element();
    table->set_role("table");
    table->set_name("people");
    table->set_x(10);
    table->set_y(20);
    table->set_width(300);
    table->set_height(200);
    service_.suggestion.add_selectors("table[name='people']");
    jab::InnerTarget* cell = service_.suggestion.mutable_inner();
    cell->mutable_element()->set_role("label");
    cell->mutable_element()->set_name("Grace");
    cell->add_index_path(4);
    // This flag chooses the wording. With it the text form speaks of a row and column and points
    // to the table command; the child path 4 then appears in the JSON form only.
    cell->set_table_cell(true);
    cell->set_row(2);
    cell->set_column(0);
  }
  // pick takes x and y as two arguments after --at, unlike click, which wants them as one, such as
  // 50,70.
  Outcome outcome = corvane({"pick", "--at", "50", "70"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "element: table \"people\" at 10,20 300x200\n"
            "table[name='people']\n"
            "cell row 2, column 0 (label \"Grace\"): read it with corvane table \"table[name='people']\"\n");
  outcome = corvane({"--json", "pick", "--focused"});
  EXPECT_NE(outcome.out.find("\"inner\":{\"name\":\"Grace\",\"role\":\"label\",\"x\":0,\"y\":0,\"width\":0,"
                             "\"height\":0,\"index_path\":[4],\"table_cell\":true,\"row\":2,\"column\":0}"),
            std::string::npos)
      << outcome.out;
  {
    MutexLock lock(service_.mutex);
    jab::InnerTarget* box = service_.suggestion.mutable_inner();
    // Drops the cell's flag, row, column and path before the next target is filled in. Without
    // this the command would still describe a table cell, and the new path would be added behind
    // the old 4.
    box->Clear();
    box->mutable_element()->set_role("check_box");
    box->mutable_element()->set_name("late");
    box->mutable_element()->set_x(20);
    box->mutable_element()->set_y(210);
    box->mutable_element()->set_width(50);
    box->mutable_element()->set_height(20);
    // Two steps from the suggested element down to the target: its child 2, then that one's child
    // 0. The text form prints them as 2/0.
    box->add_index_path(2);
    box->add_index_path(0);
  }
  outcome = corvane({"pick", "--at", "25", "215"});
  EXPECT_EQ(outcome.out,
            "element: table \"people\" at 10,20 300x200\n"
            "table[name='people']\n"
            "inside it, at child path 2/0: check_box \"late\" at 20,210 50x20 (not in the snapshot)\n");
  {
    MutexLock lock(service_.mutex);
    // Removes the message itself rather than emptying it, so the reply has no inner target and the
    // output ends after the selector.
    service_.suggestion.clear_inner();
  }
  EXPECT_EQ(corvane({"pick", "--focused"}).out, "element: table \"people\" at 10,20 300x200\ntable[name='people']\n");
}

TEST_F(ClientAgainstFakeServer, WindowTitlesIgnoringCaseAndWaitingForAWindowToGo) {
  {
    MutexLock lock(service_.mutex);
    // "Straße" tests more than upper and lower case: ignoring case, ß has to equal ss for
    // "STRASSE" to match. "Twice" and "TWICE" are distinct when compared exactly and the same when
    // case is ignored.
    for (auto [hwnd, title] :
         std::vector<std::pair<std::uint64_t, std::string>>{{10, "Straße"}, {12, "Twice"}, {13, "TWICE"}}) {
      jab::WindowInfo* window = service_.windows.add_windows();
      window->set_hwnd(hwnd);
      window->set_title(title);
    }
    service_.found_window.set_hwnd(10);
    service_.found_window.set_title("Straße");
  }
  Outcome outcome = corvane({"select", "--title", "STRASSE", "--ignore-case"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "selected window 10 \"Straße\"\n");  // the title the window has
  outcome = corvane({"select", "--title", "twice", "--ignore-case"});
  EXPECT_EQ(
      outcome.err,
      "corvane: INVALID_ARGUMENT: 2 Java windows are titled \"twice\" (ignoring case) (12, 13); select one by HWND\n");
  // Without --ignore-case the same title names only window 12, so the command that was ambiguous a
  // moment ago now succeeds.
  outcome = corvane({"select", "--title", "Twice"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  // This lookup goes through WaitForWindow with the CONTAINS match, which is what --title-match
  // sends when --regex is not given. The fake answers "Straße" without comparing anything; the
  // options are checked in the recorded request below.
  EXPECT_EQ(corvane({"select", "--title-match", "stra", "--ignore-case"}).exit_status, 0);
  EXPECT_EQ(corvane({"wait-window", "straße", "--ignore-case", "--timeout", "0"}).out, "found window 10 \"Straße\"\n");
  // --gone sends the request to WaitForWindowGone instead of WaitForWindow, which is why it is
  // recorded in `gone_locators`. That reply is empty, so the sentence printed is made from the
  // command's own arguments.
  outcome = corvane({"wait-window", "About", "--contains", "--gone", "--ignore-case", "--timeout", "900"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "no Java window has a title containing \"About\"\n");
  EXPECT_EQ(corvane({"--json", "wait-window", "About", "--gone"}).out,
            "{\"done\":true,\"title\":\"About\",\"gone\":\"true\"}\n");

  MutexLock lock(service_.mutex);
  // The two entries come from select --title-match and from the first wait-window. Both --gone
  // runs are absent here.
  ASSERT_EQ(service_.window_locators.size(), 2u);
  EXPECT_TRUE(service_.window_locators[0].ignore_case());
  EXPECT_EQ(service_.window_locators[0].match(), jab::CONTAINS);
  EXPECT_TRUE(service_.window_locators[1].ignore_case());
  ASSERT_EQ(service_.gone_locators.size(), 2u);
  EXPECT_EQ(service_.gone_locators[0].title(), "About");
  EXPECT_EQ(service_.gone_locators[0].match(), jab::CONTAINS);
  EXPECT_TRUE(service_.gone_locators[0].ignore_case());
  EXPECT_EQ(service_.gone_locators[0].timeout_ms(), 900u);
  // The second --gone run gave no option for the kind of match, case or timeout: the match is then
  // EXACT, case counts, and no timeout is sent at all.
  EXPECT_EQ(service_.gone_locators[1].match(), jab::EXACT);
  EXPECT_FALSE(service_.gone_locators[1].ignore_case());
  EXPECT_FALSE(service_.gone_locators[1].has_timeout_ms());
  ASSERT_EQ(service_.selections.size(), 3u);
  EXPECT_EQ(service_.selections[0].hwnd(), 10u);
  EXPECT_EQ(service_.selections[1].hwnd(), 12u);
}

// A watch whose selector does not parse gets the caret and the slip in plain
// words, as every command with a selector does; the stream waits for no
// element, so nothing is explained.
TEST_F(ClientAgainstFakeServer, WatchShowsTheCaretUnderASelectorThatDoesNotParse) {
  const std::string bad = "push_button[name=Save As]";
  auto parsed = selector::parse_selector(bad);
  ASSERT_FALSE(parsed.has_value());
  {
    MutexLock lock(service_.mutex);
    service_.failure = grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, parsed.error().message);
    // Explain would answer if it were asked. The count of zero at the end therefore shows that
    // watch does not ask, and not merely that the explanation failed.
    service_.explain_answers = true;
  }
  Outcome outcome = corvane({"watch", bad});
  EXPECT_EQ(outcome.exit_status, 4);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, error_line(grpc::StatusCode::INVALID_ARGUMENT, parsed.error().message) +
                             "\n"
                             "  push_button[name=Save As]\n"
                             "                   ^^^^\n"
                             "  the value Save As needs quotes: [name='Save As']\n");
  {
    MutexLock lock(service_.mutex);
    // From here on the failure is a miss with a selector that parses. For a command that waits
    // this would bring a summary, but for watch the error line stands alone.
    service_.failure = grpc::Status(grpc::StatusCode::NOT_FOUND, "missed label");
  }
  outcome = corvane({"watch", "label"});
  EXPECT_EQ(outcome.exit_status, 3);
  EXPECT_EQ(outcome.err, "corvane: NOT_FOUND: missed label\n");
  MutexLock lock(service_.mutex);
  EXPECT_EQ(std::count(service_.calls.begin(), service_.calls.end(), "Explain"), 0);
}

// keys --on with an empty selector goes to the server as it is (which
// refuses it) instead of pressing the keys wherever the focus is.
TEST_F(ClientAgainstFakeServer, KeysOnAnEmptySelectorIsSentNotDropped) {
  // The exit status is 0 because the fake accepts any selector. What matters is the request: its
  // locator is present and holds an empty selector, whereas keys without --on sends no locator.
  EXPECT_EQ(corvane({"keys", "--on", "", "Enter"}).exit_status, 0);
  EXPECT_EQ(corvane({"keys", "Enter"}).exit_status, 0);
  MutexLock lock(service_.mutex);
  ASSERT_EQ(service_.key_requests.size(), 2u);
  // Checks presence before content, because reading the selector of an absent locator would also
  // give an empty string.
  ASSERT_TRUE(service_.key_requests[0].has_locator());
  EXPECT_EQ(service_.key_requests[0].locator().selector(), "");
  EXPECT_FALSE(service_.key_requests[1].has_locator());
}

// Counts and row numbers take whole numbers; anything else is refused with
// the range, before any call.
TEST_F(ClientAgainstFakeServer, WholeNumberOptionsNameTheirRange) {
  // The upper ends are 2^31 - 1 for the signed row number and 2^32 - 1 for the unsigned click
  // count. Tested are one step past each end, a number too long even for 64 bits, a fraction, and
  // +3, which is refused because of its sign. The message repeats the value as it was typed.
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } refused[] = {
      {{"table", "t", "--first", "-1"}, "--first: expected a whole number from 0 to 2147483647, got -1"},
      {{"table", "t", "--first", "2147483648"},
       "--first: expected a whole number from 0 to 2147483647, got 2147483648"},
      {{"table", "t", "--first", "99999999999999999999"},
       "--first: expected a whole number from 0 to 2147483647, got 99999999999999999999"},
      {{"table", "t", "--first", "+3"}, "--first: expected a whole number from 0 to 2147483647, got +3"},
      {{"click", "panel", "--count", "-1"}, "--count: expected a whole number from 0 to 4294967295, got -1"},
      {{"click", "panel", "--count", "4294967296"},
       "--count: expected a whole number from 0 to 4294967295, got 4294967296"},
      {{"click", "panel", "--count", "1.5"}, "--count: expected a whole number from 0 to 4294967295, got 1.5"},
  };
  for (const auto& item : refused) {
    const Outcome outcome = corvane(item.arguments);
    EXPECT_EQ(outcome.exit_status, 2) << item.err;
    EXPECT_EQ(outcome.err, "corvane: " + item.err + "\nRun with --help for more information.\n");
  }
  {
    MutexLock lock(service_.mutex);
    EXPECT_TRUE(service_.calls.empty());
  }
  // Both limits are themselves allowed, and the checks below see that they arrive unchanged,
  // without wrapping round to a negative number or to 0.
  EXPECT_EQ(corvane({"table", "t", "--first", "2147483647"}).exit_status, 0);
  EXPECT_EQ(corvane({"click", "panel", "--count", "4294967295"}).exit_status, 0);
  MutexLock lock(service_.mutex);
  ASSERT_EQ(service_.table_requests.size(), 1u);
  EXPECT_EQ(service_.table_requests[0].first_row(), 2147483647);
  ASSERT_EQ(service_.clicks.size(), 1u);
  EXPECT_EQ(service_.clicks[0].click_count(), 4294967295u);
}

// Each argument of race is one selector as written: one in brackets is no
// list to split at its commas, and one named like a command is a selector.
TEST_F(ClientAgainstFakeServer, RaceTakesEachArgumentAsOneSelector) {
  // The first list has a comma inside a quoted value, the second an argument that is nothing but a
  // pair of brackets, and the third two words that are also subcommands.
  const std::vector<std::vector<std::string>> cases = {
      {"[name='a, b']", "[name='c']"},
      {"[]", "label"},
      {"label", "text", "table"},
  };
  for (const auto& selectors : cases) {
    std::vector<std::string> arguments = {"race"};
    arguments.insert(arguments.end(), selectors.begin(), selectors.end());
    // The selectors can be any number of arguments, so an option after them must still be
    // recognised as one and not be taken for another selector.
    arguments.insert(arguments.end(), {"--timeout", "5"});
    const Outcome outcome = corvane(arguments);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    MutexLock lock(service_.mutex);
    ASSERT_FALSE(service_.races.empty());
    const auto& sent = service_.races.back().selectors();
    // Comparing the whole list catches a selector that was split, dropped or moved, which a check
    // of the size alone would miss.
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.end()), selectors);
    EXPECT_EQ(service_.races.back().timeout_ms(), 5u);
  }
}

}  // namespace
}  // namespace corvane::client
