// End to end: the corvane program against a real corvane-server, which drives
// the Swing test application through the Linux bridge under the current
// DISPLAY. Each test runs corvane as a separate process and checks what it
// prints on both streams and its exit status.
//
// The server's selection is shared by every client, so the tests of this
// suite run in one process, in the order written: the first ones see no
// selected window. Skipped when DISPLAY is unset.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/server/server_process.h"
#include "tests/swing_app/swing_app_fixture.h"

namespace corvane::client {
namespace {

using testing_support::ServerProcess;

// Runs the client program as a child process for each command and compares its exit status and
// output streams with what a user should see. The suite starts one Swing application and one
// server, and the tests share them, so state carries over: nothing is selected at first,
// WindowsAndSelect chooses the window, and the later tests work on that window and on the label
// that clicks and a rename change. A failure to start is kept as text and reported by the SetUp of
// each test. Outcome is what one finished client run gives back.
struct Outcome {
  int exit_status;
  std::string out;
  std::string err;
};

// The shared objects are static raw pointers that the suite's set-up creates and its tear-down
// deletes; a null pointer means that the step was not reached.
class ClientEndToEnd : public ::testing::Test {
 protected:
  // Returns at the first step that fails and leaves the reason in start_error_; with no display it
  // does nothing, and SetUp skips the tests.
  static void SetUpTestSuite() {
    if (!corvane::testing::display_available()) return;
    // A socket directory of our own: other suites run the same test
    // application at the same time, and `select --title` must see only ours.
    char runtime_template[] = "/tmp/corvane-client-e2e.XXXXXX";
    if (mkdtemp(runtime_template) == nullptr) {
      start_error_ = new std::string("mkdtemp failed");
      return;
    }
    runtime_directory_ = new std::string(runtime_template);
    // Set before the application, the server and the clients are started, as child processes take
    // over the environment they find then.
    setenv("XDG_RUNTIME_DIR", runtime_template, 1);
    std::string error;
    app_ = corvane::testing::SwingApp::start_test_app(&error).release();
    if (app_ == nullptr) {
      start_error_ = new std::string("the Swing test application did not start: " + error);
      return;
    }
    port_ = testing_support::free_loopback_port();
    server_ = new ServerProcess(CORVANE_SERVER_PROGRAM, {"127.0.0.1", std::to_string(port_)});
    const std::string line = server_->read_stdout_line();
    // The line has to match in full, port included; anything else, an empty line too, counts as a
    // failed start.
    if (line != "JAB gRPC Server listening on 127.0.0.1:" + std::to_string(port_) + "\n") {
      server_->kill();
      start_error_ = new std::string("corvane-server did not start: " + line + server_->standard_error());
      return;
    }
    if (!server_->wait_until_accepting(port_)) {
      server_->kill();
      start_error_ = new std::string("corvane-server did not accept connections: " + server_->standard_error());
    }
  }

  static void TearDownTestSuite() {
    // Taken down in the reverse order of starting: server, application, then the directory they
    // were given.
    delete server_;
    server_ = nullptr;
    delete app_;
    app_ = nullptr;
    delete start_error_;
    start_error_ = nullptr;
    if (runtime_directory_ != nullptr) {
      std::filesystem::remove_all(*runtime_directory_);
      delete runtime_directory_;
      runtime_directory_ = nullptr;
    }
  }

  void SetUp() override {
    if (!corvane::testing::display_available()) GTEST_SKIP() << "DISPLAY is unset";
    // The message is evaluated only when the check fails, so the null pointer of a good start is
    // never dereferenced.
    ASSERT_EQ(start_error_, nullptr) << *start_error_;
  }

  // Runs one command to its end and so blocks until the client exits; a test that must act while a
  // client is waiting starts a ServerProcess itself.
  static Outcome corvane(std::vector<std::string> arguments) {
    // The server address goes in front, so a test can pass its own arguments in any order, global
    // options such as --json included.
    arguments.insert(arguments.begin(), {"--server", "127.0.0.1:" + std::to_string(port_)});
    ServerProcess client(CORVANE_CLIENT_PROGRAM, arguments);
    const int status = client.wait_for_exit();
    return {status, client.standard_output(), client.standard_error()};
  }

  // The handle of the test application's main window, from `windows --json`.
  static std::string main_window_handle() {
    const Outcome outcome = corvane({"windows", "--json"});
    std::smatch match;
    // The raw string needs its own delimiter, since the pattern itself contains a closing
    // parenthesis followed by a quote.
    const std::regex entry(R"re(\{"hwnd":"([0-9]+)","title":"Corvane Swing Test"\})re");
    if (outcome.exit_status != 0 || !std::regex_search(outcome.out, match, entry)) return "";
    return match[1];
  }

  static corvane::testing::SwingApp* app_;
  static ServerProcess* server_;
  static std::string* start_error_;
  static std::string* runtime_directory_;
  static int port_;
};

corvane::testing::SwingApp* ClientEndToEnd::app_ = nullptr;
ServerProcess* ClientEndToEnd::server_ = nullptr;
std::string* ClientEndToEnd::start_error_ = nullptr;
std::string* ClientEndToEnd::runtime_directory_ = nullptr;
int ClientEndToEnd::port_ = 0;

constexpr const char* kNoWindow = "No window selected. Call SelectWindow first.";
constexpr const char* kPressMe = "push_button[name='Press Me']";

// Has to run before WindowsAndSelect, whose selection stays in the server for the rest of the
// suite.
TEST_F(ClientEndToEnd, BeforeAnySelection) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_status;
    std::string err;
  };
  // The two cases with timeout 0 differ: a plain wait runs out (3), while --refresh needs a window
  // to rebuild and so fails with a missing selection (5).
  const std::vector<Case> cases = {
      {{"hwnd"}, 5, std::string("corvane: FAILED_PRECONDITION: ") + kNoWindow + "\n"},
      {{"version", "--json"}, 5, std::string("corvane: FAILED_PRECONDITION: ") + kNoWindow + "\n"},
      {{"refresh"}, 5, std::string("corvane: FAILED_PRECONDITION: ") + kNoWindow + "\n"},
      {{"all", "push_button"}, 5, std::string("corvane: FAILED_PRECONDITION: ") + kNoWindow + "\n"},
      // A wait before any selection waits like any other and then runs out.
      {{"wait", "push_button", "--timeout", "0"},
       3,
       "corvane: DEADLINE_EXCEEDED: No element matched selector push_button within timeout of 0ms\n"},
      {{"info", "push_button", "--timeout", "0", "--refresh"},
       5,
       std::string("corvane: FAILED_PRECONDITION: ") + kNoWindow + "\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = corvane(c.arguments);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << c.arguments[0] << ": " << outcome.err;
    EXPECT_EQ(outcome.err, c.err);
    // A failed command leaves standard output empty, so a script that reads it does not take an
    // error for a result.
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(ClientEndToEnd, WindowsAndSelect) {
  Outcome outcome = corvane({"windows"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("HWND  TITLE\n") ||
              std::regex_search(outcome.out, std::regex("^ +HWND  TITLE\n")))
      << outcome.out;
  EXPECT_TRUE(std::regex_search(outcome.out, std::regex("\n *[0-9]+  \"Corvane Swing Test\"\n"))) << outcome.out;

  // Fetched through the JSON form and then expected in the other outputs, so both forms must agree
  // on the handle.
  const std::string hwnd = main_window_handle();
  ASSERT_FALSE(hwnd.empty());

  outcome = corvane({"select", "--title", "Corvane Swing Test"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "selected window " + hwnd + " \"Corvane Swing Test\"\n");
  EXPECT_EQ(outcome.err, "");

  outcome = corvane({"--json", "select", hwnd});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "{\"hwnd\":\"" + hwnd + "\"}\n");

  outcome = corvane({"hwnd"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, hwnd + "\n");
  outcome = corvane({"hwnd", "--json"});
  EXPECT_EQ(outcome.out, "{\"hwnd\":\"" + hwnd + "\"}\n");

  // Looking for a title that is not there is exit status 3 (not found), whereas a handle that
  // names no Java window, below, is 4 (invalid argument).
  outcome = corvane({"select", "--title", "No Such Window"});
  EXPECT_EQ(outcome.exit_status, 3);
  EXPECT_EQ(outcome.err, "corvane: NOT_FOUND: no Java window is titled \"No Such Window\"\n");

  outcome = corvane({"select", "0"});
  EXPECT_EQ(outcome.exit_status, 4);
  EXPECT_EQ(outcome.err,
            "corvane: INVALID_ARGUMENT: WindowInfo { hwnd: 0, title: \"\" } does not contain a hwnd to a valid "
            "Java window\n");

  // The failed selections left the earlier one in place.
  outcome = corvane({"hwnd"});
  EXPECT_EQ(outcome.out, hwnd + "\n");
}

// Works on the window that WindowsAndSelect left selected; without it both commands fail with
// FAILED_PRECONDITION.
TEST_F(ClientEndToEnd, VersionAndRefresh) {
  Outcome outcome = corvane({"version"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_TRUE(std::regex_search(outcome.out, std::regex("^vm_version  +[0-9]+"))) << outcome.out;
  outcome = corvane({"version", "--json"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  // The whole output has to match. The VM version must not be empty, but the three bridge versions
  // may be.
  EXPECT_TRUE(std::regex_match(outcome.out,
                               std::regex(R"(\{"vm_version":"[^"]+","bridge_java_class_version":"[^"]*",)"
                                          R"("bridge_java_dll_version":"[^"]*","bridge_win_dll_version":"[^"]*"\}\n)")))
      << outcome.out;
  outcome = corvane({"refresh"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "tree refreshed\n");
}

// Shows one kind of query in its three output forms; positions and sizes vary with the desktop, so
// the patterns accept any numbers, negative coordinates included.
TEST_F(ClientEndToEnd, AllAsTableOutlineAndJson) {
  Outcome outcome = corvane({"all", "push_button"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("ROLE         NAME")) << outcome.out;
  // Every row is as wide as its columns: the X column ends at the same place.
  EXPECT_TRUE(std::regex_search(
      outcome.out, std::regex("\npush_button  \"Press Me\" +[a-z_,]+ +-?[0-9]+ +-?[0-9]+ +[0-9]+ +[0-9]+\n")))
      << outcome.out;
  EXPECT_TRUE(std::regex_search(outcome.out, std::regex("\npush_button  \"Open Modal\" "))) << outcome.out;

  outcome = corvane({"all", "push_button", "--tree"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_TRUE(std::regex_search(
      outcome.out, std::regex("(^|\n)push_button \"Press Me\" \\[[a-z_,]+\\] @-?[0-9]+,-?[0-9]+ [0-9]+x[0-9]+\n")))
      << outcome.out;

  outcome = corvane({"all", "frame, push_button[name='Press Me']", "--tree"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  // The frame is the shallowest element; the button sits deeper, indented.
  EXPECT_TRUE(std::regex_search(outcome.out, std::regex("(^|\n)frame \"Corvane Swing Test\" "))) << outcome.out;
  // One or more steps of two spaces: how deep the button sits below the frame is left open.
  EXPECT_TRUE(std::regex_search(outcome.out, std::regex("\n(  )+push_button \"Press Me\" "))) << outcome.out;

  outcome = corvane({"--json", "all", kPressMe});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_TRUE(
      std::regex_match(outcome.out, std::regex(R"(\{"elements":\[\{"name":"Press Me","role":"push_button",)"
                                               R"("states":\[[^\]]*"enabled"[^\]]*\],.*"depth":[0-9]+\}\]\}\n)")))
      << outcome.out;

  // Finding nothing is an answer and not a failure here: status 0, unlike info or wait, which run
  // out with 3.
  outcome = corvane({"all", "push_button[name='No Such Button']"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "no matching elements\n");
}

TEST_F(ClientEndToEnd, InfoTextAndActions) {
  Outcome outcome = corvane({"info", kPressMe});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("name                  \"Press Me\"\nrole                  push_button\n"))
      << outcome.out;
  EXPECT_NE(outcome.out.find("\naccessible_action     yes\n"), std::string::npos) << outcome.out;
  outcome = corvane({"info", kPressMe, "--json"});
  EXPECT_TRUE(outcome.out.starts_with("{\"name\":\"Press Me\",\"role\":\"push_button\",")) << outcome.out;
  EXPECT_NE(outcome.out.find("\"accessible_action\":true"), std::string::npos) << outcome.out;

  outcome = corvane({"text", "text[name='Long Text']"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  // 10000 UTF-16 units with a line feed every 100th, one surrogate pair among them.
  EXPECT_TRUE(outcome.out.starts_with("abcdefghijklmnopqrstuvwxyzabcd")) << outcome.out.substr(0, 100);
  // 10000 / 100 = 100 line feeds belong to the text, and the client's own makes 101.
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 101);  // and the line feed after it
  // The surrogate pair has to come out as one four-byte UTF-8 sequence and not as two separately
  // encoded halves.
  EXPECT_NE(outcome.out.find("\xf0\x9f\x98\x80"), std::string::npos);
  outcome = corvane({"--json", "text", "text[name='Long Text']"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  // The first row is 99 letters, three alphabets of 26 and then a to u (78 + 21), and the 100th
  // unit is the line feed, here escaped.
  EXPECT_TRUE(outcome.out.starts_with(
      "{\"text\":"
      "\"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu\\n"))
      << outcome.out.substr(0, 120);
  EXPECT_TRUE(outcome.out.ends_with("\"}\n"));
  // Escaping leaves the final line feed as the only real one, so the JSON stays on one line.
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1);

  // A plain label offers no accessible text; a text field does.
  outcome = corvane({"text", "text:require-state(single_line)"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "Field text\n");
  // An element without accessible text is a success with an empty line. The label still says 0
  // here, so this must run before DoWaitAndRace presses the button.
  outcome = corvane({"text", "label[name='Pressed 0 times']"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "\n");

  outcome = corvane({"actions", kPressMe});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "click\n");
  outcome = corvane({"actions", kPressMe, "--json"});
  EXPECT_EQ(outcome.out, "{\"actions\":[\"click\"]}\n");
}

TEST_F(ClientEndToEnd, DoWaitAndRace) {
  Outcome outcome = corvane({"do", kPressMe, "click"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, std::string("did click on ") + kPressMe + "\n");
  // The application's own output proves that the click arrived; the client's word alone would not.
  ASSERT_TRUE(app_->wait_for_line("pressed 1"));

  // A label's new text comes with no name-change event (Swing reports it as
  // visible data), so the snapshot sees it after the rebuild --refresh asks for.
  outcome = corvane({"wait", "label[name='Pressed 1 times']", "--timeout", "0", "--refresh"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "found label[name='Pressed 1 times']\n");
  // No --refresh: the snapshot that the previous command had rebuilt already holds the new text.
  outcome = corvane({"--json", "info", "label[name='Pressed 1 times']", "--timeout", "0"});
  EXPECT_TRUE(outcome.out.starts_with("{\"name\":\"Pressed 1 times\",\"role\":\"label\",")) << outcome.out;

  outcome = corvane({"--json", "do", kPressMe, "click"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, std::string("{\"done\":true,\"action\":\"click\",\"selector\":\"") + kPressMe + "\"}\n");
  ASSERT_TRUE(app_->wait_for_line("pressed 2"));
  outcome = corvane({"--json", "wait", "label[name='Pressed 2 times']", "--timeout", "0", "--refresh"});
  EXPECT_EQ(outcome.out, "{\"found\":true,\"selector\":\"label[name='Pressed 2 times']\"}\n");

  // A wait that is running when the application renames the label: the
  // bridge's name-change event wakes it.
  {
    ServerProcess waiting(CORVANE_CLIENT_PROGRAM, {"--server", "127.0.0.1:" + std::to_string(port_), "wait",
                                                   "label[name='Renamed by event']", "--timeout", "45000"});
    ASSERT_TRUE(app_->command("rename counter Renamed by event"));
    EXPECT_EQ(waiting.wait_for_exit(), 0) << waiting.standard_error();
    EXPECT_EQ(waiting.standard_output(), "found label[name='Renamed by event']\n");
    EXPECT_EQ(waiting.standard_error(), "");
  }

  // Indexes count from 0: the first selector cannot match after two clicks, so the second wins
  // with index 1.
  outcome = corvane({"race", "label[name='Pressed 9 times']", "label[name='Renamed by event']", "--timeout", "30000"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "1 label[name='Renamed by event']\n");
  // Both selectors match at once, and the earlier one in the argument order wins.
  outcome = corvane({"--json", "race", "label[name='Renamed by event']", kPressMe});
  EXPECT_EQ(outcome.out, "{\"index\":0,\"selector\":\"label[name='Renamed by event']\"}\n");
}

// Ties the exit statuses to their causes: 2 for usage, 3 for a time-out, 4 for a bad argument, 6
// for an unreachable server and 7 for an internal error.
TEST_F(ClientEndToEnd, ErrorLinesAndExitStatuses) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_status;
    std::string err_prefix;
    std::string err_suffix;  // of the error line
    std::string hints;       // what follows the error line: exactly, or (ending in "...") its start
  };
  // Carets stand under the selector, which is indented by two: for push_button[ the end lies after
  // 12 characters, so 14 spaces precede the caret, and for push_button[x=1] the equals sign lies
  // after 13, so 15 do.
  const std::vector<Case> cases = {
      // A selector that matched nothing: the short explanation follows.
      {
          {"info", "push_button[name='No Such Button']", "--timeout", "0"},
          3,
          "corvane: DEADLINE_EXCEEDED: No element matched selector push_button[name=",
          " within timeout of 0ms\n",
          "  nothing is push_button[name='No Such Button']; nearest: push_button \"...",
      },
      // Race: the selectors as written, and the explanation of each under it.
      {{"race", "label[name='x']", "label[name='y']", "--timeout", "100"},
       3,
       "corvane: DEADLINE_EXCEEDED: No element matched any of selectors [\"label[name='x']\", \"label[name='y']\"]",
       " within timeout of 100ms\n",
       "  label[name='x']:\n    nothing is label[name='x']; nearest: label \"..."},
      {{"keys", "--on", "text[name='Nowhere']", "Enter", "--timeout", "0"},
       3,
       "corvane: DEADLINE_EXCEEDED: ",
       "\n",
       "  nothing is text[name='Nowhere']..."},
      // A selector that does not parse: a caret under the place the error names.
      {{"text", "push_button[", "--timeout", "0"},
       4,
       "corvane: INVALID_ARGUMENT: ",
       "\n",
       "  push_button[\n              ^\n"},
      {{"all", "> push_button"},
       4,
       "corvane: INVALID_ARGUMENT: Parse error: relative selectors are not allowed at the top level at 0..3",
       "\n",
       "  > push_button\n  ^^^^^^^^^^^^^\n"},
      {{"wait", "push_button[x=1]"},
       4,
       "corvane: INVALID_ARGUMENT: Parse error: found 'Eq' at 3..4 expected",
       "\n",
       "  push_button[x=1]\n               ^\n"},
      // A usual slip: said in plain words under the caret.
      {{"wait", "[name=Press Me]", "--timeout", "0"},
       4,
       "corvane: INVALID_ARGUMENT: Parse error: ",
       "\n",
       "  [name=Press Me]\n  ^\n  the value Press Me needs quotes: [name='Press Me']\n"},
      {{"do", kPressMe, "fly", "--timeout", "0"}, 7, "corvane: INTERNAL: No ", "\n", ""},
      {{"info"}, 2, "corvane: SELECTOR is required\n", "Run with --help for more information.\n", ""},
  };
  for (const Case& c : cases) {
    const Outcome outcome = corvane(c.arguments);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << c.arguments[0] << ": " << outcome.err;
    EXPECT_TRUE(outcome.err.starts_with(c.err_prefix)) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    // A usage error ends with the help line and has no hints, so its suffix is looked for at the
    // end of the whole text rather than of the first line.
    if (c.exit_status == 2) {
      EXPECT_TRUE(outcome.err.ends_with(c.err_suffix)) << outcome.err;
      continue;
    }
    // Splits after the first line feed. With none, npos + 1 wraps to 0, the line is empty and its
    // suffix check fails.
    const std::size_t line_end = outcome.err.find('\n') + 1;
    const std::string line = outcome.err.substr(0, line_end);
    const std::string hints = outcome.err.substr(line_end);
    EXPECT_TRUE(line.ends_with(c.err_suffix)) << outcome.err;
    // Three dots are a mark of this table, not expected text: they are cut off and the rest is
    // compared as a prefix, since what follows depends on which element is nearest.
    if (c.hints.ends_with("...")) {
      EXPECT_TRUE(hints.starts_with(c.hints.substr(0, c.hints.size() - 3))) << outcome.err;
    } else {
      EXPECT_EQ(hints, c.hints) << outcome.err;
    }
  }

  // A server that is not there.
  const Outcome outcome = [] {
    // Run without corvane(), which would add the address of the live server; the port was just
    // reported free, so nothing should listen on it.
    ServerProcess client(CORVANE_CLIENT_PROGRAM,
                         {"--server", "127.0.0.1:" + std::to_string(testing_support::free_loopback_port()), "windows"});
    const int status = client.wait_for_exit();
    return Outcome{status, client.standard_output(), client.standard_error()};
  }();
  EXPECT_EQ(outcome.exit_status, 6);
  EXPECT_TRUE(outcome.err.starts_with("corvane: UNAVAILABLE: ")) << outcome.err;
}

// pick: selectors for the element under a point (through the bridge's
// getAccessibleContextAt), each of which finds exactly that element; explain.
TEST_F(ClientEndToEnd, PickAndExplain) {
  // The button's place is asked for and not assumed, as it depends on where the window was put.
  Outcome outcome = corvane({"--json", "info", kPressMe, "--timeout", "0"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  // Reads a number from the latest outcome, which it captures by reference, so positions must be
  // computed before the next command overwrites it. A missing field fails the test and gives 0,
  // which keeps stoi from an empty string.
  auto field = [&](const std::string& name) {
    std::smatch match;
    const std::regex pattern("\"" + name + "\":(-?[0-9]+)");
    EXPECT_TRUE(std::regex_search(outcome.out, match, pattern)) << name << " in " << outcome.out;
    return match.empty() ? 0 : std::stoi(match[1]);
  };
  // The centre of the button: x 100 and width 80 would give 140, well inside its borders.
  const int x = field("x") + field("width") / 2;
  const int y = field("y") + field("height") / 2;

  outcome = corvane({"pick", "--at", std::to_string(x), std::to_string(y)});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("element: push_button \"Press Me\" at ")) << outcome.out;
  EXPECT_NE(outcome.out.find("\npush_button[name='Press Me']\n"), std::string::npos) << outcome.out;
  std::vector<std::string> selectors;
  // The first line describes the element; each line after it is one selector. For a line from
  // start to end, end + 1 skips the line feed.
  for (std::size_t start = outcome.out.find('\n') + 1; start < outcome.out.size();) {
    const std::size_t end = outcome.out.find('\n', start);
    selectors.push_back(outcome.out.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_FALSE(selectors.empty());
  for (const std::string& selector : selectors) {
    const Outcome all = corvane({"--json", "all", selector});
    ASSERT_EQ(all.exit_status, 0) << selector << ": " << all.err;
    // Searches again from just past the first name field, so npos means no second element. No
    // element at all would pass as well, which the check below for Press Me rules out.
    EXPECT_EQ(all.out.find("{\"name\":", all.out.find("{\"name\":") + 1), std::string::npos)
        << "one element: " << selector << ": " << all.out;
    EXPECT_NE(all.out.find("{\"name\":\"Press Me\",\"role\":\"push_button\""), std::string::npos) << all.out;
  }
  outcome = corvane({"--json", "pick", "--at", std::to_string(x), std::to_string(y)});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("{\"element\":{\"name\":\"Press Me\",\"role\":\"push_button\",")) << outcome.out;
  outcome = corvane({"pick", kPressMe});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("element: push_button \"Press Me\" at ")) << outcome.out;

  // A table's cell at a point: the cell the snapshot holds, told by its place in the table.
  outcome = corvane({"--json", "info", "table[name='Data Table'] > label[name='r3c2']", "--timeout", "0"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  const int cell_x = field("x") + field("width") / 2;
  const int cell_y = field("y") + field("height") / 2;
  outcome = corvane({"pick", "--at", std::to_string(cell_x), std::to_string(cell_y)});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("element: label \"r3c2\" at ")) << outcome.out;
  EXPECT_NE(outcome.out.find("\nlabel[name='r3c2']\n"), std::string::npos) << outcome.out;

  // A point far beyond the window is the normal not-found case, while pick without a point or
  // selector, below, is a usage error with status 2.
  outcome = corvane({"pick", "--at", "30000", "30000"});
  EXPECT_EQ(outcome.err, "corvane: NOT_FOUND: No element of the selected window at (30000, 30000)\n");
  EXPECT_NE(outcome.exit_status, 0);
  outcome = corvane({"pick"});
  EXPECT_EQ(outcome.exit_status, 2) << outcome.err;

  outcome = corvane({"explain", kPressMe});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with(std::string(kPressMe) + ": 1 match\n")) << outcome.out;
  // The button has no label as a child, so the last step finds nothing; explain still succeeds,
  // because it is the explanation that was asked for.
  outcome = corvane({"explain", std::string(kPressMe) + " > label"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find(": 0 matches\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("the chain breaks here"), std::string::npos) << outcome.out;
}

}  // namespace
}  // namespace corvane::client
