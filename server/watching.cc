#include "server/watching.h"

#include <algorithm>
#include <chrono>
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
#include "server/status_message.h"
#include "server/status_texts.h"
#include "server/waiting.h"
#include "wrapper/selector/canonical.h"
#include "wrapper/selector/match_context.h"
#include "wrapper/selector/match_search.h"
#include "wrapper/selector/parser.h"

namespace corvane {

// The matches of one selector in one state of the snapshot, in document order: each match's
// node id and its serialised ElementInfo (compared byte for byte to tell a changed element).
// Immutable once made, and shared by every watch of that selector that follows that state, so
// streams on one selector hold one copy between them.
struct MatchSet {
  std::uint64_t serial = 0;  // Tree::serial of the snapshot
  NodeId next_id = 0;        // its Tree::next_id() then
  std::uint64_t edits = 0;   // and its Tree::edits()
  std::vector<std::pair<NodeId, std::string>> matches;
  std::size_t bytes = 0;  // what the set holds, roughly
};
using SharedMatches = std::shared_ptr<const MatchSet>;

namespace {

using Clock = std::chrono::steady_clock;

// One evaluation of a selector against the snapshot: its matches, or why there are none.
struct Evaluation {
  SharedMatches set;       // null when it did not finish
  bool gave_way = false;   // a writer asked for the lock: the snapshot is about to change
  Clock::duration took{};  // when it ran out of its budget (`set` null, gave_way false)
};

// Matches `selector` against the snapshot within `budget`; the caller holds `mutex` shared. With
// `give_way`, it stops as soon as a writer (the tree updater) asks for the mutex, so that neither
// the writer nor the readers queued behind it wait for the match.
Evaluation match_now(const Tree& tree, const selector::Selector& selector, std::chrono::milliseconds budget,
                     const SnapshotMutex& mutex, bool give_way) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + budget;
  Evaluation evaluation;
  selector::MatchingContext context;
  context.set_deadline(deadline);
  if (give_way) context.set_stop([&mutex] { return mutex.writer_waiting(); });
  auto stopped = [&]() {
    if (Clock::now() >= deadline) {
      evaluation.took = Clock::now() - start;
    } else {
      evaluation.gave_way = true;
    }
    return evaluation;
  };
  const std::vector<const Node*> matches = selector::find_all_matches(tree, selector, context);
  // The chunks asked last may have run past the deadline.
  if (context.has_stopped() || Clock::now() >= deadline) return stopped();
  auto set = std::make_shared<MatchSet>();
  set->serial = tree.serial();
  set->next_id = tree.next_id();
  set->edits = tree.edits();
  set->matches.reserve(matches.size());
  set->bytes = sizeof(MatchSet) + matches.size() * sizeof(std::pair<NodeId, std::string>);
  jab::ElementInfo info;
  // Describing many matches takes time too: the same checks, every so many.
  constexpr std::size_t kCheckEvery = 64;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (i % kCheckEvery == kCheckEvery - 1 && context.stopped()) return stopped();
    info.Clear();
    fill_element_info(*matches[i], &info);
    set->matches.emplace_back(matches[i]->id(), info.SerializeAsString());
    set->bytes += set->matches.back().second.capacity();
  }
  evaluation.set = std::move(set);
  return evaluation;
}

bool same_matches(const MatchSet& a, const MatchSet& b) { return a.serial == b.serial && a.matches == b.matches; }

std::string megabytes(std::size_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + kMegabytes; }

grpc::Status too_costly(Clock::duration took, std::chrono::milliseconds budget) {
  return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                      std::string(kWatchTooCostly) + " (" +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                          kWatchTookMs + std::to_string(budget.count()) + kWatchMayTake);
}

}  // namespace

// A state of a watch's matches: a shared set and the watch's id offset for it.
struct WatchState {
  SharedMatches set;
  std::uint64_t offset = 0;
};

// One watch: its selector, the state it last took from the snapshot (latest_) and the
// state its writer was last given (sent_).
class SnapshotWatch final : public WatchFeed {
 public:
  SnapshotWatch(selector::Selector selector, std::function<void()> ready, std::weak_ptr<WatchHub::Shared> hub)
      : selector_(std::move(selector)),
        key_(selector::to_text(selector_)),
        ready_(std::move(ready)),
        hub_(std::move(hub)) {}

  const selector::Selector& selector() const { return selector_; }
  // Watches whose keys are equal follow the same matches.
  const std::string& key() const { return key_; }

  // Takes `set` as the latest matches. Returns whether take() has something new.
  bool follow(const SharedMatches& set);
  // The snapshot has gone (`end`), or the selector costs too much to follow: the stream ends.
  bool end_with(grpc::Status end);
  // Tells the writer that take() has something new.
  void notify() const {
    if (ready_) ready_();
  }
  // The end is known: nothing more to follow.
  bool ending() const {
    MutexLock lock(mutex_);
    return end_.has_value() || stopped_;
  }
  // Its latest set when that has the same matches as `set`.
  SharedMatches latest_if_same(const MatchSet& set) const {
    MutexLock lock(mutex_);
    return latest_.set && same_matches(*latest_.set, set) ? latest_.set : nullptr;
  }
  // Its latest set when that was matched in the tree as it is now.
  SharedMatches latest_if_current(const Tree& tree) const {
    MutexLock lock(mutex_);
    const MatchSet* set = latest_.set.get();
    return set != nullptr && set->serial == tree.serial() && set->edits == tree.edits() ? latest_.set : nullptr;
  }
  // Adds the sets it holds to `held` (each once, by address).
  void held_sets(std::vector<const MatchSet*>& held) const {
    MutexLock lock(mutex_);
    for (const WatchState* state : {&latest_, &sent_}) {
      if (state->set && std::find(held.begin(), held.end(), state->set.get()) == held.end()) {
        held.push_back(state->set.get());
      }
    }
  }

  Step take() override;
  void stop() override;

 private:
  const selector::Selector selector_;
  const std::string key_;
  const std::function<void()> ready_;
  const std::weak_ptr<WatchHub::Shared> hub_;

  // Only follow() reads and writes these; follow_mutex_ serialises it.
  Mutex follow_mutex_;
  std::uint64_t serial_ ABSL_GUARDED_BY(follow_mutex_) = 0;    // the snapshot last followed (Tree::serial; 0: none yet)
  std::uint64_t offset_ ABSL_GUARDED_BY(follow_mutex_) = 1;    // element id = node id + offset_ (never 0)
  std::uint64_t ids_seen_ ABSL_GUARDED_BY(follow_mutex_) = 0;  // the largest next_id() seen of that snapshot

  mutable Mutex mutex_;
  WatchState latest_ ABSL_GUARDED_BY(mutex_);
  WatchState sent_ ABSL_GUARDED_BY(mutex_);
  bool first_ ABSL_GUARDED_BY(mutex_) = true;      // nothing has been taken yet
  bool replaced_ ABSL_GUARDED_BY(mutex_) = false;  // a new snapshot since the last take
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  bool ended_ ABSL_GUARDED_BY(mutex_) = false;  // the end has been taken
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

  // What the open watches' matches hold, each shared set counted once.
  std::size_t held_bytes() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    std::vector<const MatchSet*> held;
    for (const auto& watch : watches) watch->held_sets(held);
    std::size_t bytes = 0;
    for (const MatchSet* set : held) bytes += set->bytes;
    return bytes;
  }
};

bool SnapshotWatch::follow(const SharedMatches& set) {
  WatchState now;
  bool replaced = false;
  {
    MutexLock lock(follow_mutex_);
    if (set->serial != serial_) {
      if (serial_ != 0) {
        offset_ += ids_seen_;
        replaced = true;
      }
      serial_ = set->serial;
      ids_seen_ = 0;
    }
    ids_seen_ = std::max(ids_seen_, set->next_id);
    now = {set, offset_};
  }
  MutexLock lock(mutex_);
  if (stopped_ || end_) return false;
  if (!replaced && latest_.set && (latest_.set == set || same_matches(*latest_.set, *set))) return false;
  replaced_ = replaced_ || replaced;
  latest_ = std::move(now);
  return true;
}

bool SnapshotWatch::end_with(grpc::Status end) {
  MutexLock lock(mutex_);
  if (stopped_ || end_) return false;
  end_ = std::move(end);
  latest_ = {};
  return true;
}

WatchFeed::Step SnapshotWatch::take() {
  MutexLock lock(mutex_);
  Step step;
  if (ended_) {
    step.end = end_;
    return step;
  }
  auto event = [&](jab::WatchEvent::Kind kind, std::uint64_t id, const std::string& info) {
    jab::WatchEvent& added = step.events.emplace_back();
    added.set_kind(kind);
    added.set_element_id(id);
    added.mutable_element()->ParseFromString(info);
  };
  static const MatchSet kNone;
  const MatchSet& latest = latest_.set ? *latest_.set : kNone;
  const MatchSet& sent = sent_.set ? *sent_.set : kNone;
  std::unordered_map<std::uint64_t, const std::string*> latest_by_id;
  latest_by_id.reserve(latest.matches.size());
  for (const auto& [node, info] : latest.matches) latest_by_id.emplace(node + latest_.offset, &info);
  std::unordered_map<std::uint64_t, const std::string*> sent_by_id;
  sent_by_id.reserve(sent.matches.size());
  for (const auto& [node, info] : sent.matches) {
    const std::uint64_t id = node + sent_.offset;
    sent_by_id.emplace(id, &info);
    if (!latest_by_id.contains(id)) event(jab::WatchEvent::REMOVED, id, info);
  }
  for (const auto& [node, info] : latest.matches) {
    const std::uint64_t id = node + latest_.offset;
    const auto was = sent_by_id.find(id);
    if (was == sent_by_id.end()) {
      event(jab::WatchEvent::ADDED, id, info);
    } else if (*was->second != info) {
      event(jab::WatchEvent::CHANGED, id, info);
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
    sent_ = {};
  }
  return step;
}

void SnapshotWatch::stop() {
  {
    MutexLock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    latest_ = {};
    sent_ = {};
  }
  if (auto hub = hub_.lock()) hub->forget(this);
}

namespace {

// The hub's thread: follows every watch after every change of the snapshot, holding its lock
// shared while awake, as a wait does. Each distinct selector is matched once per change,
// whatever the number of watches on it; a selector whose matching takes longer than
// the budget ends its watches. A match gives way to the tree updater: when the updater asks for
// the lock, the hub lets go of it and follows the snapshot again once the change is in (the
// watches followed by then have seen a consistent state). After kMostGivenWay passes in a row
// given way, the next one runs to its end (within the budget), so that a snapshot changing
// faster than a selector is matched still reaches the watches.
constexpr int kMostGivenWay = 3;

void follow_snapshot(std::shared_ptr<TreeState> state, std::shared_ptr<WatchHub::Shared> shared,
                     std::chrono::milliseconds budget) {
  SharedSnapshotLock lock(state->mutex);
  std::vector<std::shared_ptr<SnapshotWatch>> watches;
  std::unordered_map<std::string, SharedMatches> last;  // by selector key: the set of the last pass
  int given_way = 0;                                    // passes in a row that gave way
  while (true) {
    {
      MutexLock hub_lock(shared->mutex);
      if (shared->stopping) return;
      watches = shared->watches;
    }
    std::unordered_map<std::string, SharedMatches> now;
    std::unordered_map<std::string, grpc::Status> ends;
    const bool gone = state->window_closed || !state->tree;
    bool gave_way = false;
    for (const auto& watch : watches) {
      if (watch->ending()) {
        shared->forget(watch.get());
        continue;
      }
      bool changed = false;
      if (gone) {
        changed = watch->end_with(no_snapshot_status(*state));
      } else if (const auto end = ends.find(watch->key()); end != ends.end()) {
        changed = watch->end_with(end->second);
      } else {
        auto found = now.find(watch->key());
        if (found == now.end()) {
          Evaluation evaluation =
              match_now(*state->tree, watch->selector(), budget, state->mutex, given_way < kMostGivenWay);
          if (evaluation.gave_way) {
            gave_way = true;
            break;
          }
          if (!evaluation.set) {
            ends.emplace(watch->key(), too_costly(evaluation.took, budget));
            if (watch->end_with(too_costly(evaluation.took, budget))) watch->notify();
            shared->forget(watch.get());
            continue;
          }
          SharedMatches set = std::move(evaluation.set);
          // An unchanged result keeps the set the watches already hold.
          if (const auto before = last.find(watch->key());
              before != last.end() && same_matches(*before->second, *set)) {
            set = before->second;
          }
          found = now.emplace(watch->key(), std::move(set)).first;
        }
        changed = watch->follow(found->second);
      }
      if (changed) watch->notify();
      if (watch->ending()) shared->forget(watch.get());
    }
    watches.clear();
    if (gave_way) {
      // The sets of this pass stay the last ones known for their selectors.
      for (auto& [key, set] : now) last.insert_or_assign(key, std::move(set));
      ++given_way;
      lock.unlock();
      lock.lock();  // after the writer that asked
      continue;
    }
    given_way = 0;
    last = std::move(now);
    state->tree_changed.wait(lock);
  }
}

}  // namespace

WatchHub::WatchHub(std::shared_ptr<TreeState> state, WatchLimits limits)
    : state_(std::move(state)), shared_(std::make_shared<Shared>()), limits_(limits) {}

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
  // Streams on a selector already followed, opened while the snapshot stays as it was matched last
  // (many clients, or one opening many streams), take that match rather than matching again.
  SharedMatches first;
  {
    MutexLock hub_lock(shared_->mutex);
    for (const auto& other : shared_->watches) {
      if (other->key() != watch->key()) continue;
      if ((first = other->latest_if_current(*state_->tree))) break;
    }
  }
  if (!first) {
    Evaluation evaluation = match_now(*state_->tree, watch->selector(), limits_.match, state_->mutex, false);
    if (!evaluation.set) return std::unexpected(too_costly(evaluation.took, limits_.match));
    first = std::move(evaluation.set);
  }
  MutexLock hub_lock(shared_->mutex);
  if (shared_->stopping) return std::unexpected(grpc::Status(grpc::StatusCode::UNAVAILABLE, kServerShuttingDown));
  if (shared_->watches.size() >= kMaxWatches) {
    return std::unexpected(too_busy_status(kAllPrefixLower + std::to_string(kMaxWatches) + kWatchesOpen));
  }
  // A watch of a selector already followed, with the same matches, shares them.
  std::size_t added = first->bytes;
  for (const auto& other : shared_->watches) {
    if (other->key() != watch->key()) continue;
    if (SharedMatches same = other->latest_if_same(*first)) {
      first = std::move(same);
      added = 0;
      break;
    }
  }
  if (const std::size_t held = shared_->held_bytes(); held + added > limits_.memory) {
    return std::unexpected(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                        kWatchMemoryExhausted + (kWatchesHold + megabytes(held)) + kWatchesHoldThisOne +
                                            megabytes(added) + kWatchesBeyondThe + megabytes(limits_.memory) +
                                            kWatchesMayHold));
  }
  watch->follow(first);
  if (!shared_->thread.joinable()) {
    try {
      shared_->thread = std::thread(follow_snapshot, state_, shared_, limits_.match);
    } catch (const std::system_error& error) {
      return std::unexpected(too_busy_status(kNoThreadStarted + std::string(error.what())));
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
