// corvane record -o FILE: records what the user does in the selected window (the Record stream)
// and writes it as a script while it is recorded, until Ctrl+C (SIGINT), SIGTERM or the end of
// the stream (the window closed). The script's kind follows FILE's extension:
//   .py     a pytest test on the corvane package's fixtures (corvane_app: the application that
//           --corvane-app or CORVANE_APP names, started afresh, its window selected);
//   .sh     corvane command lines (CORVANE: the program, default corvane; CORVANE_ADDRESS: the
//           server, default 127.0.0.1:50051), selecting the window by its title first;
//   .robot  a Robot Framework test case on corvane.robot.CorvaneLibrary.
// The file is written anew after each step (a text typed into a field replaces that field's step),
// so that it holds the whole script so far at every moment; each step is also reported on
// standard output. A stop by the user is a success (exit status 0); the end of the stream is
// reported as every command reports a status.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/command.h"
#include "client/exit_status.h"
#include "client/terminal_text.h"
#include "proto/jab.grpc.pb.h"
#include "wrapper/util/text.h"

namespace corvane::client {
namespace {

enum class ScriptKind { Pytest, Shell, Robot };

std::atomic<bool> stop_requested{false};

extern "C" void request_stop(int) { stop_requested.store(true); }

// A Python string literal (double-quoted; the text's UTF-8 is kept).
std::string python_string(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          quoted += escaped;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

// A POSIX shell word in single quotes.
std::string shell_word(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A Robot Framework argument: backslashes, variables' openings, line breaks and runs of spaces
// (which would separate cells) escaped; an empty one is ${EMPTY}.
std::string robot_argument(const std::string& text) {
  if (text.empty()) return "${EMPTY}";
  std::string escaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool opens_variable =
        (c == '$' || c == '@' || c == '&' || c == '%') && i + 1 < text.size() && text[i + 1] == '{';
    if (c == '\\' || opens_variable) {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == ' ' && (i == 0 || i + 1 == text.size() || text[i + 1] == ' ')) {
      escaped += "${SPACE}";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string pytest_line(const jab::RecordedStep& step) {
  const std::string locator = "app.locator(" + python_string(step.selector()) + ")";
  switch (step.kind()) {
    case jab::RecordedStep::CLICK:
      return locator + ".click()";
    case jab::RecordedStep::SET_TEXT:
      return locator + ".set_text(" + python_string(step.text()) + ")";
    case jab::RecordedStep::SELECT:
      return locator + ".select()";
    case jab::RecordedStep::WAIT_FOR_WINDOW:
      return "app.wait_for_window(title=" + python_string(step.text()) + ")";
    case jab::RecordedStep::WINDOW_CLOSED:
      return "app.wait_for_window_gone(title=" + python_string(step.text()) + ")";
    case jab::RecordedStep::PRESS_KEYS:
      return locator + ".press(" + python_string(step.keys()) + ")";
    default:
      return "# a step of a kind this client does not know: " + std::to_string(step.kind());
  }
}

std::string shell_line(const jab::RecordedStep& step) {
  const std::string selector = shell_word(step.selector());
  switch (step.kind()) {
    case jab::RecordedStep::CLICK:
      return "corvane do " + selector + " click";
    case jab::RecordedStep::SET_TEXT:
      return "corvane type " + selector + " " + shell_word(step.text());
    case jab::RecordedStep::SELECT:
      return "corvane choose " + selector;
    case jab::RecordedStep::WAIT_FOR_WINDOW:
      return "corvane wait-window " + shell_word(step.text());
    case jab::RecordedStep::WINDOW_CLOSED:
      return "corvane wait-window --gone " + shell_word(step.text());
    case jab::RecordedStep::PRESS_KEYS:
      return "corvane keys --on " + selector + " " + shell_word(step.keys());
    default:
      return "# a step of a kind this client does not know: " + std::to_string(step.kind());
  }
}

std::string robot_line(const jab::RecordedStep& step) {
  const std::string selector = robot_argument(step.selector());
  switch (step.kind()) {
    case jab::RecordedStep::CLICK:
      return "Click Element    " + selector;
    case jab::RecordedStep::SET_TEXT:
      return "Set Text    " + selector + "    " + robot_argument(step.text());
    case jab::RecordedStep::SELECT:
      return "Select Item    " + selector;
    case jab::RecordedStep::WAIT_FOR_WINDOW:
      return "Wait For Window    " + robot_argument(step.text());
    case jab::RecordedStep::WINDOW_CLOSED:
      return "Wait Until Window Is Gone    " + robot_argument(step.text());
    case jab::RecordedStep::PRESS_KEYS:
      return "Press Keys    " + selector + "    " + robot_argument(step.keys());
    default:
      return "# a step of a kind this client does not know: " + std::to_string(step.kind());
  }
}

// The line that selects the window titled `title`, in each script's language.
std::string select_line(ScriptKind kind, const std::string& title) {
  switch (kind) {
    case ScriptKind::Pytest:
      return "app.select_window(title=" + python_string(title) + ")";
    case ScriptKind::Shell:
      return "corvane select --title " + shell_word(title);
    case ScriptKind::Robot:
      return "Select Window    " + robot_argument(title);
  }
  return {};
}

std::string script(ScriptKind kind, const std::string& title, const std::vector<jab::RecordedStep>& steps) {
  std::string text;
  auto lines = [&](const std::string& indent, std::string (*line)(const jab::RecordedStep&)) {
    // A step in another window (a dialog) selects it first, and the next step in the recording's
    // window selects that one again.
    std::string selected;
    for (const jab::RecordedStep& step : steps) {
      if (!step.selector().empty() && step.window() != selected) {
        selected = step.window();
        text += indent + select_line(kind, selected.empty() ? title : selected) + "\n";
      }
      text += indent + line(step) + "\n";
    }
  };
  switch (kind) {
    case ScriptKind::Pytest:
      text += "\"\"\"Recorded by corvane record in the window " + python_string(title) +
              ".\n\nRun with pytest and the application's command: --corvane-app or CORVANE_APP.\n\"\"\"\n\n\n"
              "def test_recorded(corvane_app):\n    app = corvane_app\n";
      if (steps.empty()) text += "    pass\n";
      lines("    ", pytest_line);
      break;
    case ScriptKind::Shell:
      text += "#!/bin/sh\n# Recorded by corvane record in the window " + shell_word(title) +
              ".\n# CORVANE: the corvane program; CORVANE_ADDRESS: the server (HOST:PORT).\nset -e\n"
              "corvane() { \"${CORVANE:-corvane}\" --server \"${CORVANE_ADDRESS:-127.0.0.1:50051}\" \"$@\"; }\n" +
              select_line(kind, title) + "\n";
      lines("", shell_line);
      break;
    case ScriptKind::Robot:
      text += "*** Settings ***\nDocumentation    Recorded by corvane record in the window " + robot_argument(title) +
              ".\nLibrary          corvane.robot.CorvaneLibrary\n\n*** Test Cases ***\nRecorded\n"
              "    Connect To Corvane    %{CORVANE_ADDRESS=127.0.0.1:50051}\n    " +
              select_line(kind, title) + "\n";
      lines("    ", robot_line);
      break;
  }
  return text;
}

// Writes the whole script through a file beside the target, renamed over it, so that a reader
// never sees half of it.
bool write_script(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path partial = path;
  partial += ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

std::string step_report(const jab::RecordedStep& step) {
  const std::string& kind = jab::RecordedStep::Kind_Name(step.kind());
  std::string line = "recorded " + (kind.empty() ? std::to_string(step.kind()) : kind);
  if (!step.selector().empty()) line += " " + printable(step.selector());
  if (!step.text().empty()) line += " " + quoted_form(step.text());
  if (!step.keys().empty()) line += " " + printable(step.keys());
  return line + "\n";
}

class RecordCommand final : public Command {
 public:
  explicit RecordCommand(CLI::App& command) {
    command.add_option("-o,--output", output_, "Script file: .py (pytest), .sh (corvane commands), .robot")->required();
  }

  int run(CommandSession& session) override {
    const std::string extension = std::filesystem::path(output_).extension().string();
    ScriptKind kind;
    if (extension == ".py") {
      kind = ScriptKind::Pytest;
    } else if (extension == ".sh") {
      kind = ScriptKind::Shell;
    } else if (extension == ".robot") {
      kind = ScriptKind::Robot;
    } else {
      return session.usage_error("the script's file name must end in .py, .sh or .robot: " + output_);
    }
    // The selected window's title names it in the script.
    auto hwnd = session.call(&CommandSession::Stub::GetSelectedWindowHwnd, jab::Empty{});
    if (!hwnd) return session.finish(std::unexpected(hwnd.error()));
    auto windows = session.call(&CommandSession::Stub::ListJavaWindows, jab::Empty{});
    if (!windows) return session.finish(std::unexpected(windows.error()));
    std::string title;
    for (const jab::WindowInfo& window : windows->windows()) {
      if (window.hwnd() == hwnd->hwnd()) title = window.title();
    }

    std::vector<jab::RecordedStep> steps;
    if (!write_script(output_, script(kind, title, steps))) {
      session.err() << "corvane: cannot write " << output_ << "\n";
      return kExitOutputFailed;
    }
    grpc::ClientContext context;
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::atomic<bool> done{false};
    // A signal handler may not cancel a call: this thread does it for the handler.
    std::thread canceller([&] {
      while (!done.load()) {
        if (stop_requested.load()) {
          context.TryCancel();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    auto reader = session.stub().Record(&context, jab::RecordRequest{});
    jab::RecordedStep step;
    bool written = true;
    while (reader->Read(&step)) {
      if (step.replaces_previous() && !steps.empty() && steps.back().selector() == step.selector() &&
          steps.back().window() == step.window()) {
        steps.back() = step;
      } else {
        steps.push_back(step);
      }
      written = write_script(output_, script(kind, title, steps));
      session.out() << step_report(step);
      session.out().flush();
      if (!written) break;
    }
    if (!written) context.TryCancel();
    const grpc::Status status = reader->Finish();
    done.store(true);
    canceller.join();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (!written) {
      session.err() << "corvane: cannot write " << output_ << "\n";
      return kExitOutputFailed;
    }
    session.out() << "wrote " << output_ << " (" << steps.size() << (steps.size() == 1 ? " step" : " steps") << ")\n";
    session.out().flush();
    if (status.ok() || stop_requested.load()) return kExitOk;
    return session.finish(std::unexpected(failure_of(status)));
  }

 private:
  std::string output_;
};
const RegisteredCommand<RecordCommand> kRecord(
    {"record", "Record what the user does in the selected window as a script (-o FILE: .py, .sh or .robot)", 280});

}  // namespace
}  // namespace corvane::client
