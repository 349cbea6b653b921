// A corvane-server program as a separate process, serving the fake bridge's
// application scenario (tests/fake_bridge/scenario.h), driven over loopback:
// the start-up line, the twelve original methods through the generated stubs,
// the wire refusals through raw calls, and the corvane program.
//
// The program is this build's corvane-server with the fake bridge beside it,
// or, when CORVANE_TEST_SERVER_EXE names a corvane-server.exe (with the fake
// bridge beside it as WINDOWSACCESSBRIDGE-64.dll), that program under Wine
// (CORVANE_TEST_WINE, else /usr/bin/wine). Under Wine the server cannot learn
// which user owns a connection from outside Wine, so it runs with
// CORVANE_ALLOW_OTHER_USERS=1, and says so on standard error. The corvane
// program is this build's, or, when CORVANE_TEST_CLIENT_EXE names a
// corvane.exe, that program under Wine (whose lines end with CR LF).
//
// One server serves the whole suite, whose tests run in the order written:
// the first ones see no selected window.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "proto/jab.grpc.pb.h"
#include "server/grpc_server.h"
#include "server/startup.h"
#include "tests/server/raw_client.h"
#include "tests/server/server_process.h"

namespace corvane {
namespace {

using testing_support::RawClient;
using testing_support::RawReply;
using testing_support::ServerProcess;

// The handle differs from run to run, so the tests find the fake's window by this title.
constexpr const char* kTitle = "Corvane Fake Application";
constexpr const char* kNoWindow = "No window selected. Call SelectWindow first.";

// Takes ints so that values above 0x7F can be written plainly in a braced list, where a signed
// char would make them a narrowing error. Each value is appended on its own, so a zero byte would
// not end the string.
std::string bytes(std::initializer_list<int> values) {
  std::string result;
  for (const int value : values) result.push_back(static_cast<char>(value));
  return result;
}

// How the server is started: a program with arguments before the address.
struct Launch {
  std::string program;
  std::vector<std::string> leading_args;
  // Entries have the form NAME=value.
  std::vector<std::string> environment;
  // Decides which standard error the first test expects: the warning about other users, or
  // nothing.
  bool under_wine = false;
};

// The members are static because googletest builds a new fixture object for each test, while the
// server process has to last for the whole suite. The selected window lives in that server and
// carries over between tests, so a test that needs one selects it itself, and the test that needs
// none must run before the first selection.
class ServedProgram : public ::testing::Test {
 protected:
  // Ends in one of two states: stub_ set and start_error_ null, or start_error_ set and stub_
  // null. Failures are recorded here and reported by SetUp, which stops each test before its body
  // could use the null stub.
  static void SetUpTestSuite() {
    const Launch launch = prepare_launch();
    // The port is chosen before the launch because the server takes its address as arguments.
    port_ = testing_support::free_loopback_port();
    std::vector<std::string> args = launch.leading_args;
    // The address goes after the leading arguments; under Wine the .exe path has to come first.
    args.insert(args.end(), {"127.0.0.1", std::to_string(port_)});
    server_ = new ServerProcess(launch.program, args, launch.environment);
    under_wine_ = launch.under_wine;
    // Kept for the first test, which compares it with the expected announcement; it also goes into
    // the error text if the server never accepts.
    startup_line_ = new std::string(server_->read_stdout_line());
    if (!server_->wait_until_accepting(port_)) {
      start_error_ =
          new std::string("the server did not accept connections: " + *startup_line_ + server_->standard_error());
      return;
    }
    auto channel = grpc::CreateChannel(target(), grpc::InsecureChannelCredentials());
    // Waits for the channel itself, so the first call of a test does not pay for connecting. It
    // returns false once the 120 seconds are over.
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(120))) {
      start_error_ = new std::string("no gRPC connection: " + server_->standard_error());
      return;
    }
    // release() hands ownership from the unique_ptr to the static pointer, which TearDownTestSuite
    // deletes. The stub shares ownership of the channel, so the local variable may go out of
    // scope.
    stub_ = jab::JabService::NewStub(channel).release();
  }

  // Also runs after a set-up that stopped half-way: deleting a null pointer does nothing, and
  // directory_ is checked. The stub goes before the server it talks to, and the directory last,
  // since the server's program and bridge lie in it.
  static void TearDownTestSuite() {
    delete stub_;
    stub_ = nullptr;
    delete server_;
    server_ = nullptr;
    delete startup_line_;
    startup_line_ = nullptr;
    delete start_error_;
    start_error_ = nullptr;
    if (directory_ != nullptr) {
      std::error_code ignored;
      // The error_code overload reports a failed removal through its argument instead of throwing,
      // so leftovers in /tmp do not fail the suite.
      std::filesystem::remove_all(*directory_, ignored);
      delete directory_;
      directory_ = nullptr;
    }
  }

  // The streamed *start_error_ is evaluated only when the assertion fails, that is, only when the
  // pointer is not null. The fatal failure keeps the test body from running.
  void SetUp() override { ASSERT_EQ(start_error_, nullptr) << *start_error_; }

  // This build's program in a private directory with the fake bridge beside
  // it, or the Windows program under Wine.
  static Launch prepare_launch() {
    const std::string scenario = "CORVANE_FAKE_BRIDGE_SCENARIO=application";
    // A variable that is set but empty counts as not set; the other overrides follow the same
    // rule.
    if (const char* exe = std::getenv("CORVANE_TEST_SERVER_EXE"); exe != nullptr && *exe != '\0') {
      // Returns before a directory is made, so directory_ stays null and the teardown has nothing
      // to remove.
      return Launch{wine_program(), {exe}, {scenario, std::string(kAllowOtherUsersVariable) + "=1"}, true};
    }
    // mkdtemp replaces the six X's in place, so the pattern must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/corvane-served-XXXXXX";
    directory_ = new std::filesystem::path(::mkdtemp(pattern));
    const std::filesystem::path program = *directory_ / "corvane-server";
    std::filesystem::copy_file(CORVANE_SERVER_PROGRAM, program);
    // Sets the mode to read, write and execute for the owner alone, whatever mode the copy took
    // over from the build's file.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The copy gets this fixed name beside the program, whatever the build calls its fake bridge.
    std::filesystem::copy_file(CORVANE_FAKE_BRIDGE, *directory_ / "libcorvane-bridge.so");
    return Launch{
        program.string(), {}, {scenario, "LD_LIBRARY_PATH=", std::string(kAllowOtherUsersVariable) + "="}, false};
  }

  static std::string wine_program() {
    const char* wine = std::getenv("CORVANE_TEST_WINE");
    return wine != nullptr && *wine != '\0' ? wine : "/usr/bin/wine";
  }

  // Valid once SetUpTestSuite has chosen port_. The start-up line, the channel, the raw client and
  // the --server argument all use this one spelling.
  static std::string target() { return "127.0.0.1:" + std::to_string(port_); }

  // Looks at the client's variable alone: the server and the client are chosen separately, so a
  // native server can be driven by the Windows client and the other way round.
  static bool windows_client() {
    const char* exe = std::getenv("CORVANE_TEST_CLIENT_EXE");
    return exe != nullptr && *exe != '\0';
  }

  // The Windows program ends its lines as Windows does, every one with CR LF.
  static std::string as_the_client_writes(const std::string& text) {
    if (!windows_client()) return text;
    std::string written;
    // Puts a CR before each LF: "tree refreshed\n" becomes "tree refreshed\r\n". Empty text stays
    // empty, so rows that expect no output need no special case.
    for (const char c : text) {
      if (c == '\n') written += '\r';
      written += c;
    }
    return written;
  }

  // A ClientContext serves one call only, so every call asks for a new one. In
  // stub_->Method(context().get(), ...) the temporary lives until the end of the full expression,
  // which is after the blocking call has returned. The deadline turns a hanging server into a
  // failed test.
  static std::unique_ptr<grpc::ClientContext> context() {
    auto made = std::make_unique<grpc::ClientContext>();
    made->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
    return made;
  }

  // Leaves the time-out unset; a test that cares about it sets its own on the result.
  static jab::Locator locator(const std::string& selector) {
    jab::Locator made;
    made.set_selector(selector);
    return made;
  }

  // Returns 0 when no window has the title or the call fails; select_scenario_window treats 0 as a
  // failure.
  static std::uint64_t scenario_window() {
    jab::ListJavaWindowsResponse windows;
    const grpc::Status status = stub_->ListJavaWindows(context().get(), jab::Empty(), &windows);
    EXPECT_TRUE(status.ok()) << status.error_message();
    for (const jab::WindowInfo& window : windows.windows()) {
      if (window.title() == kTitle) return window.hwnd();
    }
    return 0;
  }

  // The ASSERT macros need a function returning void, and they return from this helper only, not
  // from the test that called it.
  static void select_scenario_window() {
    jab::WindowInfo window;
    // Only the handle is filled in; the title stays empty, as the server accepts a selection by
    // handle alone.
    window.set_hwnd(scenario_window());
    jab::Empty empty;
    ASSERT_NE(window.hwnd(), 0u);
    const grpc::Status status = stub_->SelectWindow(context().get(), window, &empty);
    ASSERT_TRUE(status.ok()) << status.error_message();
  }

  struct Outcome {
    int exit_status;
    std::string out;
    std::string err;
  };
  // Runs the client program once, to its end, against the suite's server. The arguments are those
  // a user would type after the server option.
  static Outcome corvane(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--server", target()});
    std::string program = CORVANE_CLIENT_PROGRAM;
    if (windows_client()) {
      program = wine_program();
      arguments.insert(arguments.begin(), std::getenv("CORVANE_TEST_CLIENT_EXE"));
    }
    ServerProcess client(program, arguments);
    // Waits for the exit before reading the two outputs, so that they cover the whole run.
    const int status = client.wait_for_exit();
    return {status, client.standard_output(), client.standard_error()};
  }

  static ServerProcess* server_;
  static jab::JabService::Stub* stub_;
  static std::string* startup_line_;
  // Null means that the start succeeded.
  static std::string* start_error_;
  // Set only for this build's server; the Windows program runs from where it lies.
  static std::filesystem::path* directory_;
  static int port_;
  static bool under_wine_;
};

ServerProcess* ServedProgram::server_ = nullptr;
jab::JabService::Stub* ServedProgram::stub_ = nullptr;
std::string* ServedProgram::startup_line_ = nullptr;
std::string* ServedProgram::start_error_ = nullptr;
std::filesystem::path* ServedProgram::directory_ = nullptr;
int ServedProgram::port_ = 0;
bool ServedProgram::under_wine_ = false;

TEST_F(ServedProgram, AnnouncesItsAddressAndWarnsOnlyOfWhatItAllows) {
  EXPECT_EQ(*startup_line_, "JAB gRPC Server listening on " + target() + "\n");
  // Standard output still includes the line read during set-up, so equality means that nothing was
  // printed after it.
  EXPECT_EQ(server_->standard_output(), *startup_line_);
  if (under_wine_) {
    // Standard error is a separate stream, so the warning may arrive later than the start-up line;
    // waiting for it avoids comparing too early.
    ASSERT_TRUE(server_->wait_for_stderr_line());
    EXPECT_EQ(server_->standard_error(), std::string(kOtherUsersAllowedWarning) + target() + "\n");
  } else {
    EXPECT_EQ(server_->standard_error(), "");
  }
  EXPECT_FALSE(server_->has_exited());
}

// Relies on running before any test that selects a window, because nothing here clears a
// selection.
TEST_F(ServedProgram, BeforeASelectionTheWindowMethodsAreRefused) {
  jab::GetSelectedWindowHwndResponse hwnd;
  grpc::Status status = stub_->GetSelectedWindowHwnd(context().get(), jab::Empty(), &hwnd);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(status.error_message(), kNoWindow);
  jab::Empty empty;
  status = stub_->RefreshTree(context().get(), jab::Empty(), &empty);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  jab::VersionInfo version;
  status = stub_->GetVersionInfo(context().get(), jab::Empty(), &version);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(status.error_message(), kNoWindow);
}

TEST_F(ServedProgram, ListsTheFakesWindowAndSelectsIt) {
  jab::ListJavaWindowsResponse windows;
  grpc::Status status = stub_->ListJavaWindows(context().get(), jab::Empty(), &windows);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // Under Wine other top-level windows exist too; only the fake's is a Java window.
  ASSERT_EQ(windows.windows_size(), 1);
  EXPECT_EQ(windows.windows(0).title(), kTitle);
  const std::uint64_t hwnd = windows.windows(0).hwnd();
  EXPECT_NE(hwnd, 0u);

  jab::Empty empty;
  // Left at its defaults, handle 0 and empty title, which are the values the refusal quotes back.
  // The attempt comes before the valid selection, so the handle read back at the end belongs to
  // the second call.
  jab::WindowInfo bad;
  status = stub_->SelectWindow(context().get(), bad, &empty);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(),
            "WindowInfo { hwnd: 0, title: \"\" } does not contain a hwnd to a valid Java window");

  jab::WindowInfo window;
  window.set_hwnd(hwnd);
  status = stub_->SelectWindow(context().get(), window, &empty);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // Reads the selection back in a separate call, which shows that the server keeps it between
  // calls.
  jab::GetSelectedWindowHwndResponse selected;
  status = stub_->GetSelectedWindowHwnd(context().get(), jab::Empty(), &selected);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(selected.hwnd(), hwnd);
}

TEST_F(ServedProgram, VersionAndRefresh) {
  // Selects for itself, so the test also works when a filter runs it alone.
  select_scenario_window();
  jab::VersionInfo version;
  grpc::Status status = stub_->GetVersionInfo(context().get(), jab::Empty(), &version);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(version.vm_version(), "17.0.99+fake");
  EXPECT_EQ(version.bridge_java_class_version(), "17.0.99+fake");
  EXPECT_EQ(version.bridge_java_dll_version(), "fake bridge dll");
  EXPECT_EQ(version.bridge_win_dll_version(), "fake bridge");
  jab::Empty empty;
  status = stub_->RefreshTree(context().get(), jab::Empty(), &empty);
  EXPECT_TRUE(status.ok()) << status.error_message();
}

TEST_F(ServedProgram, InfoOfOneAndOfAllInDocumentOrder) {
  select_scenario_window();
  jab::ElementInfo info;
  grpc::Status status = stub_->GetInfo(context().get(), locator("text[name='Greeting']"), &info);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(info.name(), "Greeting");
  EXPECT_EQ(info.role(), "text");
  // Copied into a vector so that the comparison covers the order of the states too, and a mismatch
  // prints both lists.
  EXPECT_EQ(std::vector<std::string>(info.states().begin(), info.states().end()),
            (std::vector<std::string>{"enabled", "editable", "focusable", "visible", "showing"}));
  EXPECT_EQ(std::vector<int>({info.x(), info.y(), info.width(), info.height()}), std::vector<int>({120, 170, 300, 24}));
  EXPECT_TRUE(info.accessible_text());
  EXPECT_FALSE(info.accessible_action());
  // Counted from 0: Greeting is the second child of the Content panel, after Press Me. Its depth
  // is 2 because the frame has 0 and the panel 1, as the walk below shows.
  EXPECT_EQ(info.index_in_parent(), 1);
  EXPECT_EQ(info.depth(), 2);

  jab::GetInfoFromAllResponse all;
  status = stub_->GetInfoFromAll(context().get(), locator("*"), &all);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // One string per element, role/name/depth. Parents come before their children and siblings keep
  // their order, so the depths are enough to show the nesting.
  std::vector<std::string> walk;
  for (const jab::ElementInfo& element : all.elements()) {
    walk.push_back(element.role() + "/" + element.name() + "/" + std::to_string(element.depth()));
  }
  EXPECT_EQ(walk,
            (std::vector<std::string>{"frame/Corvane Fake Application/0", "panel/Content/1", "push_button/Press Me/2",
                                      "text/Greeting/2", "label/Status/2", "check_box/Remember/2"}));
}

TEST_F(ServedProgram, TextAndActions) {
  select_scenario_window();
  jab::GetTextResponse text;
  grpc::Status status = stub_->GetText(context().get(), locator("text[name='Greeting']"), &text);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(text.text(), "Hello from the fake bridge");

  jab::GetActionsResponse actions;
  status = stub_->GetActions(context().get(), locator("check_box"), &actions);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // Fatal, because the next lines index into the list.
  ASSERT_EQ(actions.actions_size(), 2);
  EXPECT_EQ(actions.actions(0).name(), "click");
  EXPECT_EQ(actions.actions(1).name(), "toggle");

  jab::DoActionRequest request;
  *request.mutable_locator() = locator("push_button[name='Press Me']");
  request.mutable_action()->set_name("click");
  jab::Empty empty;
  status = stub_->DoAction(context().get(), request, &empty);
  EXPECT_TRUE(status.ok()) << status.error_message();
  // The same request is sent again with only the action's name changed, so the failure can come
  // only from the unknown action and not from the locator.
  request.mutable_action()->set_name("explode");
  status = stub_->DoAction(context().get(), request, &empty);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
}

TEST_F(ServedProgram, WaitForAndRace) {
  select_scenario_window();
  jab::Empty empty;
  grpc::Status status = stub_->WaitFor(context().get(), locator("push_button[name='Press Me']"), &empty);
  EXPECT_TRUE(status.ok()) << status.error_message();
  jab::Locator absent = locator("dialog");
  // With 0 ms the wait for the missing element ends at once. The message naming 0ms shows that the
  // server gave up, not the client's 120-second deadline, which ends with the same status code.
  absent.set_timeout_ms(0);
  status = stub_->WaitFor(context().get(), absent, &empty);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(status.error_message(), "No element matched selector dialog within timeout of 0ms");

  // Selector 0 matches nothing, while 1 and 2 both match. The expected winner is 1, so among
  // selectors that match, the lower index wins; the index counts all selectors, including those
  // without a match.
  jab::RaceRequest race;
  race.add_selectors("dialog");
  race.add_selectors("label[name='Status']");
  race.add_selectors("push_button");
  jab::RaceResponse winner;
  status = stub_->Race(context().get(), race, &winner);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(winner.index(), 1u);
}

// The refusals of the gRPC layer, byte for byte as the in-process wire tests expect them.
TEST_F(ServedProgram, WireRefusals) {
  // The generated stubs can send only well-formed messages to known methods, so these cases go
  // through calls that take a method path and raw bytes.
  RawClient client(target());
  struct Case {
    const char* name;
    // Holds the finished reply: the calls are made while the table is being built, and the loop
    // below only compares.
    RawReply reply;
    grpc::StatusCode code;
    std::string message;
  };
  const std::string over_limit = [] {
    // Chosen so that the whole message is one byte over the limit: 1 tag byte, 4 length bytes and
    // 4194300 bytes of text make 4194305. The length is written as a varint, seven bits per byte
    // with the lowest first and the high bit set on all but the last: 4194300 becomes FC FF FF 01.
    // Another length must still need exactly four bytes, or the 5 is wrong.
    const std::size_t length = 4194305 - 5;
    std::string message =
        bytes({0x0A, static_cast<int>(0x80 | (length & 0x7F)), static_cast<int>(0x80 | ((length >> 7) & 0x7F)),
               static_cast<int>(0x80 | ((length >> 14) & 0x7F)), static_cast<int>(length >> 21)});
    message.append(length, 'a');
    return message;
  }();
  // In the byte rows 0x0A is the tag of field 1 with a length-delimited value, and the next byte
  // is the length. C0 80 is an overlong encoding, which UTF-8 forbids. The compressed row carries
  // a valid one-letter selector, so only the compression can be the reason for its refusal.
  const std::vector<Case> cases = {
      {"unknown method", client.call("/jab.JabService/NoSuchMethod", ""), grpc::StatusCode::UNIMPLEMENTED, ""},
      {"unknown service", client.call("/jab.Other/GetText", ""), grpc::StatusCode::UNIMPLEMENTED, ""},
      {"no message", client.call_without_message("/jab.JabService/GetText"), grpc::StatusCode::INTERNAL,
       "Missing request message."},
      {"not UTF-8", client.call("/jab.JabService/GetText", bytes({0x0A, 0x02, 0xC0, 0x80})), grpc::StatusCode::INTERNAL,
       "failed to decode Protobuf message: Locator.selector: invalid string value: data is not UTF-8 encoded"},
      {"over the limit", client.call("/jab.JabService/GetText", over_limit), grpc::StatusCode::OUT_OF_RANGE,
       "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes"},
      {"compressed", client.call("/jab.JabService/GetText", bytes({0x0A, 0x01, 'a'}), GRPC_COMPRESS_GZIP),
       grpc::StatusCode::UNIMPLEMENTED, "Compression algorithm 'gzip' is disabled."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reply.code, c.code) << c.name << ": " << c.reply.message;
    EXPECT_EQ(c.reply.message, c.message) << c.name;
    // A refusal must come without a response message, not merely with an error status.
    EXPECT_FALSE(c.reply.response.has_value()) << c.name;
  }
  // Still serving.
  EXPECT_EQ(client.call("/jab.JabService/ListJavaWindows", "").code, grpc::StatusCode::OK);
}

TEST_F(ServedProgram, TheCorvaneProgramDrivesIt) {
  Outcome outcome = corvane({"windows", "--json"});
  // Fatal, since the later rows need the handle taken from this output.
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  std::smatch match;
  // Searches instead of matching the whole output, so the test does not depend on what surrounds
  // the window's entry or on the line ending.
  ASSERT_TRUE(std::regex_search(outcome.out, match,
                                std::regex(R"re(\{"hwnd":"([0-9]+)","title":"Corvane Fake Application"\})re")))
      << outcome.out;
  // Copied out at once: match refers to the characters of outcome.out, which the loop below
  // overwrites with each new outcome.
  const std::string hwnd = match[1];

  struct Case {
    std::vector<std::string> arguments;
    int exit_status;
    std::string out;
    std::string err;
  };
  // The rows run in order. The first selects the window, and the hwnd and refresh rows build on
  // that selection. Both failing rows expect exit status 3 with everything on standard error and
  // nothing on standard output.
  const std::vector<Case> cases = {
      {{"select", "--title", kTitle}, 0, "selected window " + hwnd + " \"" + kTitle + "\"\n", ""},
      {{"hwnd"}, 0, hwnd + "\n", ""},
      {{"refresh"}, 0, "tree refreshed\n", ""},
      {{"--json", "text", "text[name='Greeting']"}, 0, "{\"text\":\"Hello from the fake bridge\"}\n", ""},
      {{"wait", "dialog", "--timeout", "0"},
       3,
       "",
       "corvane: DEADLINE_EXCEEDED: No element matched selector dialog within timeout of 0ms\n"
       "  nothing is dialog; no element has its role (closest: frame, label, panel)\n"},
      {{"select", "--title", "No Such Window"},
       3,
       "",
       "corvane: NOT_FOUND: no Java window is titled \"No Such Window\"\n"},
  };
  for (const Case& c : cases) {
    outcome = corvane(c.arguments);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << c.arguments[0] << ": " << outcome.err;
    // The expected texts are written with plain line feeds and converted here, so one table serves
    // both clients.
    EXPECT_EQ(outcome.out, as_the_client_writes(c.out)) << c.arguments[0];
    EXPECT_EQ(outcome.err, as_the_client_writes(c.err)) << c.arguments[0];
  }
}

// A server asked to stop (SIGTERM, SIGINT) stops as a service does: the open Watch stream ends
// with UNAVAILABLE, a call in flight ends long before its time-out, the port closes, the bridge is
// closed with every reference released, and the program exits 0 with nothing on standard error.
// (That a parked wait is cancelled after the grace: GrpcServiceTest, with the count of parked
// calls.)
class ServedProgramStop : public ::testing::TestWithParam<int> {};

TEST_P(ServedProgramStop, EndsItsCallsClosesTheBridgeAndExitsZero) {
  // The skip comes before anything is created, so it leaves no directory behind.
  if (const char* exe = std::getenv("CORVANE_TEST_SERVER_EXE"); exe != nullptr && *exe != '\0') {
    GTEST_SKIP() << "POSIX signals do not reach a program under Wine";
  }
  // This test stops its server, so it starts its own in its own directory and leaves the suite's
  // server alone.
  char pattern[] = "/tmp/corvane-stop-XXXXXX";
  const std::filesystem::path directory(::mkdtemp(pattern));
  const std::filesystem::path program = directory / "corvane-server";
  std::filesystem::copy_file(CORVANE_SERVER_PROGRAM, program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::filesystem::copy_file(CORVANE_FAKE_BRIDGE, directory / "libcorvane-bridge.so");
  // The path goes to the fake bridge through the environment; the file is read only after the
  // program has exited.
  const std::filesystem::path report = directory / "report";
  const int port = testing_support::free_loopback_port();
  ServerProcess server(program.string(), {"127.0.0.1", std::to_string(port)},
                       {"CORVANE_FAKE_BRIDGE_SCENARIO=application", "CORVANE_FAKE_BRIDGE_REPORT=" + report.string(),
                        "LD_LIBRARY_PATH=", std::string(kAllowOtherUsersVariable) + "="});
  ASSERT_TRUE(server.wait_until_accepting(port)) << server.standard_error();
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  auto stub = jab::JabService::NewStub(channel);
  auto context = [] {
    auto made = std::make_unique<grpc::ClientContext>();
    made->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
    return made;
  };

  jab::ListJavaWindowsResponse windows;
  ASSERT_TRUE(stub->ListJavaWindows(context().get(), jab::Empty(), &windows).ok());
  ASSERT_EQ(windows.windows_size(), 1);
  jab::Empty empty;
  ASSERT_TRUE(stub->SelectWindow(context().get(), windows.windows(0), &empty).ok());

  // A stream that has seen its first matches, and a wait for what never comes, sent just before
  // the signal (so taken by the server, or refused as it stops: either way it ends at once).
  auto watch_context = context();
  jab::WatchRequest watch_request;
  watch_request.set_selector("push_button");
  // The stream uses its context until Finish, so the context has to be a named variable here; the
  // temporary that suffices for the blocking calls would be gone after this statement.
  auto stream = stub->Watch(watch_context.get(), watch_request);
  jab::WatchEvent event;
  // Reads past the initial matches up to SYNCED, so the signal meets an established stream. Read
  // returns false when the stream ends, and the assertion then fails instead of looping for ever.
  do {
    ASSERT_TRUE(stream->Read(&event));
  } while (event.kind() != jab::WatchEvent::SYNCED);
  // launch::async forces a thread of its own; a deferred call would not be sent until get(), long
  // after the signal. The lambda borrows stub and context, which are declared earlier and so
  // outlive the future, whose destructor waits for the call to end.
  auto waiting = std::async(std::launch::async, [&] {
    jab::Locator absent;
    absent.set_selector("dialog");
    absent.set_timeout_ms(600000);
    jab::Empty none;
    return stub->WaitFor(context().get(), absent, &none);
  });

  // Taken just before the signal, so the bound checked at the end covers the entire shutdown.
  const auto asked = std::chrono::steady_clock::now();
  server.send_signal(GetParam());
  // Events already on their way may still arrive, so the stream is drained until Read returns
  // false; Finish then gives the final status.
  while (stream->Read(&event)) {
  }
  const grpc::Status ended = stream->Finish();
  EXPECT_EQ(ended.error_code(), grpc::StatusCode::UNAVAILABLE) << ended.error_message();
  EXPECT_EQ(ended.error_message(), "The server is shutting down");
  // Checked first so that get() cannot block the test for longer than this bound.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const grpc::Status waited = waiting.get();
  EXPECT_FALSE(waited.ok());
  // The exact code is left open, because the call may have been refused or cut short.
  // DEADLINE_EXCEEDED is ruled out, since it would mean that a time limit and not the shutdown
  // ended the call.
  EXPECT_NE(waited.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << waited.error_message();

  // The checks of the port and the report come after the exit, when the server can no longer
  // change either.
  EXPECT_EQ(server.wait_for_exit(), 0) << server.standard_error();
  // Far below the ten minutes the wait would have taken.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(120));
  EXPECT_FALSE(testing_support::can_connect(port));
  std::ifstream written(report);
  // If the report is missing, getline leaves this empty and the comparison fails.
  std::string line;
  std::getline(written, line);
  EXPECT_EQ(line, "live references: 0");
  EXPECT_EQ(server.standard_error(), "");
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServedProgramStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Names the two instances SIGTERM and SIGINT instead of 0 and 1, so a
                           // failure shows the signal. Another signal in the list needs its own
                           // name here, as everything but SIGTERM is called SIGINT and names must
                           // be unique.
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

}  // namespace
}  // namespace corvane
