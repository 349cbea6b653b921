#include "client/watch_command.h"

#include <unordered_set>

#include "client/command.h"
#include "client/exit_status.h"
#include "client/terminal_text.h"
#include "proto/jab.grpc.pb.h"
#include "wrapper/util/text.h"

namespace corvane::client {
namespace {

std::string lower_kind(jab::WatchEvent::Kind kind) {
  switch (kind) {
    case jab::WatchEvent::ADDED:
      return "added";
    case jab::WatchEvent::REMOVED:
      return "removed";
    case jab::WatchEvent::CHANGED:
      return "changed";
    case jab::WatchEvent::SYNCED:
      return "synced";
    default:
      return "event " + std::to_string(static_cast<int>(kind));
  }
}

std::string kind_name(jab::WatchEvent::Kind kind) {
  const std::string& name = jab::WatchEvent::Kind_Name(kind);
  // protobuf gives an empty name for a number the enum does not define; such a kind is then
  // written as its number.
  return name.empty() ? std::to_string(static_cast<int>(kind)) : name;
}

std::string matching_text(std::size_t matching) {
  return std::to_string(matching) + (matching == 1 ? " element matches" : " elements match");
}

}  // namespace

std::string format_watch_event(const jab::WatchEvent& event, std::size_t matching, OutputFormat format) {
  const bool synced = event.kind() == jab::WatchEvent::SYNCED;
  if (format == OutputFormat::Json) {
    std::string line = "{\"kind\":\"" + kind_name(event.kind()) + "\"";
    if (synced) {
      line += std::string(",\"snapshot_replaced\":") + (event.snapshot_replaced() ? "true" : "false");
    } else {
      std::string element = format_element(event.element(), OutputFormat::Json);
      if (!element.empty() && element.back() == '\n') element.pop_back();
      line += ",\"element_id\":\"" + std::to_string(event.element_id()) + "\",\"element\":" + element;
    }
    return line + "}\n";
  }
  if (synced) {
    return std::string("synced: ") + (event.snapshot_replaced() ? "new snapshot, " : "") + matching_text(matching) +
           "\n";
  }
  const jab::ElementInfo& element = event.element();
  return lower_kind(event.kind()) + " #" + std::to_string(event.element_id()) + " " + printable(element.role()) + " " +
         quoted_form(element.name()) + " at " + std::to_string(element.x()) + "," + std::to_string(element.y()) + " " +
         std::to_string(element.width()) + "x" + std::to_string(element.height()) + "\n";
}

namespace {

class WatchCommand final : public Command {
 public:
  explicit WatchCommand(CLI::App& command) { command.add_option("SELECTOR", selector_, "Selector")->required(); }

  int run(CommandSession& session) override {
    // A stream without end: no deadline.
    grpc::ClientContext context;
    jab::WatchRequest request;
    request.set_selector(selector_);
    auto reader = session.stub().Watch(&context, request);
    std::unordered_set<std::uint64_t> matching;
    jab::WatchEvent event;
    while (reader->Read(&event)) {
      if (event.kind() == jab::WatchEvent::ADDED) matching.insert(event.element_id());
      if (event.kind() == jab::WatchEvent::REMOVED) matching.erase(event.element_id());
      session.out() << format_watch_event(event, matching.size(), session.format());
      session.out().flush();
      if (!session.out()) {
        context.TryCancel();
        while (reader->Read(&event)) {
        }
        reader->Finish();
        session.err() << "corvane: cannot write standard output\n";
        return kExitOutputFailed;
      }
    }
    const grpc::Status status = reader->Finish();
    if (status.ok()) return kExitOk;
    // The stream follows what matches as it comes and goes: nothing to explain.
    return session.finish(std::unexpected(failure_of(status)), SelectorHints::parsed_only(selector_));
  }

 private:
  std::string selector_;
};
const RegisteredCommand<WatchCommand> kWatch(
    {"watch", "Follow the elements SELECTOR matches: one line per element added, removed or changed", 270});

}  // namespace
}  // namespace corvane::client
