#include "server/watching.h"

#include <algorithm>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "server/jab_service.h"
#include "server/waiting.h"
#include "wrapper/selector/matching.h"
#include "wrapper/selector/parser.h"

namespace corvane {

// One match as a watch keeps it: the element id and the serialised ElementInfo (compared
// byte for byte to tell a changed element).
struct WatchedMatch {
  std::uint64_t id = 0;
  std::string info;
  bool operator==(const WatchedMatch&) const = default;
};

// One watch: its selector, the state it last took from the snapshot (latest_) and the
// state its writer was last given (sent_).
class SnapshotWatch final : public WatchFeed {
 public:
  SnapshotWatch(selector::Selector selector, std::function<void()> ready, std::weak_ptr<WatchHub::Shared> hub)
      : selector_(std::move(selector)), ready_(std::move(ready)), hub_(std::move(hub)) {}

  // Matches the selector against the snapshot; the caller holds the state's mutex (shared is
  // enough). Returns whether take() has something new.
  bool follow(const TreeState& state) ABSL_SHARED_LOCKS_REQUIRED(state.mutex);
  // Tells the writer that take() has something new.
  void notify() const {
    if (ready_) ready_();
  }
  // The end is known: nothing more to follow.
  bool ending() const {
    MutexLock lock(mutex_);
    return end_.has_value() || stopped_;
  }

  Step take() override;
  void stop() override;

 private:
  const selector::Selector selector_;
  const std::function<void()> ready_;
  const std::weak_ptr<WatchHub::Shared> hub_;

  // Only follow() reads and writes these; follow_mutex_ serialises it.
  Mutex follow_mutex_;
  std::uint64_t serial_ ABSL_GUARDED_BY(follow_mutex_) = 0;    // the snapshot last followed (Tree::serial; 0: none yet)
  std::uint64_t offset_ ABSL_GUARDED_BY(follow_mutex_) = 1;    // element id = node id + offset_ (never 0)
  std::uint64_t ids_seen_ ABSL_GUARDED_BY(follow_mutex_) = 0;  // the largest next_id() seen of that snapshot

  mutable Mutex mutex_;
  std::vector<WatchedMatch> latest_ ABSL_GUARDED_BY(mutex_);  // in document order
  std::vector<WatchedMatch> sent_ ABSL_GUARDED_BY(mutex_);    // in the order sent
  bool first_ ABSL_GUARDED_BY(mutex_) = true;                 // nothing has been taken yet
  bool replaced_ ABSL_GUARDED_BY(mutex_) = false;             // a new snapshot since the last take
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  bool ended_ ABSL_GUARDED_BY(mutex_) = false;                // the end has been taken
  std::optional<grpc::Status> end_ ABSL_GUARDED_BY(mutex_);
};

struct WatchHub::Shared {
  Mutex mutex;
  std::vector<std::shared_ptr<SnapshotWatch>> watches ABSL_GUARDED_BY(mutex);
  bool stopping ABSL_GUARDED_BY(mutex) = false;
  std::thread thread ABSL_GUARDED_BY(mutex);  // started with the first watch

  void forget(const SnapshotWatch* watch) {
    MutexLock lock(mutex);
    std::erase_if(watches, [&](const auto& held) { return held.get() == watch; });
  }
};

bool SnapshotWatch::follow(const TreeState& state) {
  std::vector<WatchedMatch> now;
  bool replaced = false;
  std::optional<grpc::Status> end;
  {
    MutexLock lock(follow_mutex_);
    if (state.window_closed || !state.tree) {
      end = no_snapshot_status(state);
    } else {
      const Tree& tree = *state.tree;
      if (tree.serial() != serial_) {
        if (serial_ != 0) {
          offset_ += ids_seen_;
          replaced = true;
        }
        serial_ = tree.serial();
        ids_seen_ = 0;
      }
      ids_seen_ = std::max(ids_seen_, tree.next_id());
      const std::vector<const Node*> matches = selector::find_all_matches(tree, selector_);
      now.reserve(matches.size());
      jab::ElementInfo info;
      for (const Node* node : matches) {
        info.Clear();
        fill_element_info(*node, &info);
        now.push_back({node->id() + offset_, info.SerializeAsString()});
      }
    }
  }
  MutexLock lock(mutex_);
  if (stopped_ || end_) return false;
  if (end) {
    end_ = std::move(end);
    latest_.clear();
    return true;
  }
  if (!replaced && now == latest_) return false;
  replaced_ = replaced_ || replaced;
  latest_ = std::move(now);
  return true;
}

WatchFeed::Step SnapshotWatch::take() {
  MutexLock lock(mutex_);
  Step step;
  if (ended_) {
    step.end = end_;
    return step;
  }
  auto event = [&](jab::WatchEvent::Kind kind, const WatchedMatch& match) {
    jab::WatchEvent& added = step.events.emplace_back();
    added.set_kind(kind);
    added.set_element_id(match.id);
    added.mutable_element()->ParseFromString(match.info);
  };
  std::unordered_map<std::uint64_t, const std::string*> latest_by_id;
  latest_by_id.reserve(latest_.size());
  for (const WatchedMatch& match : latest_) latest_by_id.emplace(match.id, &match.info);
  std::unordered_map<std::uint64_t, const std::string*> sent_by_id;
  sent_by_id.reserve(sent_.size());
  for (const WatchedMatch& match : sent_) {
    sent_by_id.emplace(match.id, &match.info);
    if (!latest_by_id.contains(match.id)) event(jab::WatchEvent::REMOVED, match);
  }
  for (const WatchedMatch& match : latest_) {
    const auto sent = sent_by_id.find(match.id);
    if (sent == sent_by_id.end()) {
      event(jab::WatchEvent::ADDED, match);
    } else if (*sent->second != match.info) {
      event(jab::WatchEvent::CHANGED, match);
    }
  }
  if ((first_ || replaced_) && !end_) {
    jab::WatchEvent& synced = step.events.emplace_back();
    synced.set_kind(jab::WatchEvent::SYNCED);
    synced.set_snapshot_replaced(!first_);
  }
  first_ = false;
  replaced_ = false;
  sent_ = latest_;
  if (end_) {
    ended_ = true;
    step.end = end_;
    sent_.clear();
  }
  return step;
}

void SnapshotWatch::stop() {
  {
    MutexLock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    latest_.clear();
    sent_.clear();
  }
  if (auto hub = hub_.lock()) hub->forget(this);
}

namespace {

// The hub's thread: follows every watch after every change of the snapshot, holding its lock
// shared while awake, as a wait does.
void follow_snapshot(std::shared_ptr<TreeState> state, std::shared_ptr<WatchHub::Shared> shared) {
  SharedSnapshotLock lock(state->mutex);
  std::vector<std::shared_ptr<SnapshotWatch>> watches;
  while (true) {
    {
      MutexLock hub_lock(shared->mutex);
      if (shared->stopping) return;
      watches = shared->watches;
    }
    for (const auto& watch : watches) {
      if (watch->follow(*state)) watch->notify();
      if (watch->ending()) shared->forget(watch.get());
    }
    watches.clear();
    state->tree_changed.wait(lock);
  }
}

}  // namespace

WatchHub::WatchHub(std::shared_ptr<TreeState> state)
    : state_(std::move(state)), shared_(std::make_shared<Shared>()) {}

WatchHub::~WatchHub() {
  std::thread thread;
  {
    MutexLock lock(shared_->mutex);
    shared_->stopping = true;
    thread = std::move(shared_->thread);
  }
  if (!thread.joinable()) return;
  {
    // Alone, so that the thread is either before its look at `stopping` or asleep.
    ExclusiveSnapshotLock lock(state_->mutex);
    state_->tree_changed.notify_all();
  }
  thread.join();
}

std::expected<std::shared_ptr<WatchFeed>, grpc::Status> WatchHub::watch(const jab::WatchRequest& request,
                                                                        std::function<void()> ready) {
  auto parsed = selector::parse_selector(request.selector());
  if (!parsed) return std::unexpected(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, parsed.error().message));
  auto watch = std::make_shared<SnapshotWatch>(std::move(*parsed), std::move(ready), shared_);
  // The first state and the registration under one shared hold of the lock: no batch can be
  // applied between them, and the hub's thread follows every batch after.
  SharedSnapshotLock lock(state_->mutex);
  if (state_->window_closed || !state_->tree) return std::unexpected(no_snapshot_status(*state_));
  watch->follow(*state_);
  MutexLock hub_lock(shared_->mutex);
  if (shared_->stopping) return std::unexpected(grpc::Status(grpc::StatusCode::UNAVAILABLE, "The server is stopping"));
  if (shared_->watches.size() >= kMaxWatches) {
    return std::unexpected(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                        "The server is too busy to take the call: all " +
                                            std::to_string(kMaxWatches) + " watches are open; try again later."));
  }
  if (!shared_->thread.joinable()) {
    try {
      shared_->thread = std::thread(follow_snapshot, state_, shared_);
    } catch (const std::system_error& error) {
      return std::unexpected(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                          std::string("The server is too busy to take the call: No thread could be "
                                                      "started for the call: ") +
                                              error.what() + "; try again later."));
    }
  }
  shared_->watches.push_back(watch);
  return watch;
}

std::size_t WatchHub::open_watches() const {
  MutexLock lock(shared_->mutex);
  return shared_->watches.size();
}

}  // namespace corvane
