// Parallel loops and task groups on the process-wide oneTBB pool.
//
// This is the one place the wrapper hands work to the pool. A loop splits
// [0, size) into chunks of about `grain` indices and calls `body(begin, end)`
// for each, on pool workers and on the calling thread; it returns when every
// chunk has run (or, with a `tbb::task_group_context`, when the group has been
// cancelled and the chunks already running have finished). `ParallelTasks`
// runs single functions and waits for them all. The caller owns the body and
// everything it refers to; they must outlive the call. A body may run
// concurrently with other chunks' bodies, so whatever the bodies share must be
// atomic or locked. Every function here may be called from any thread,
// including from inside another body.
//
// Why the annotations: the oneTBB library this links against is not built for
// ThreadSanitizer, so the detector cannot see the scheduler's own hand-over of
// work: that everything the caller did before the loop happens before every
// body, and that every body happens before the code after the loop. Without
// those edges every body looks racy against its caller. Under ThreadSanitizer
// the caller therefore releases a "before" token that each body acquires
// first, and each body releases an "after" token that the caller acquires once
// the loop has returned. The tokens belong to one call, so unrelated loops gain
// no false ordering between them. A body must find its tokens without reading
// memory the scheduler wrote unseen (its copies of our callable): so the
// callable handed to the pool holds only an atomically accessed pointer to per-call state
// living in the caller's frame, written before the release. What remains
// unannotated is the scheduler's own bookkeeping inside its inlined templates
// (task objects, ranges), whose accesses have their top frame in oneTBB.
#ifndef CORVANE_WRAPPER_PARALLEL_H_
#define CORVANE_WRAPPER_PARALLEL_H_

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <type_traits>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#if defined(__SANITIZE_THREAD__)
#define CORVANE_PARALLEL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_PARALLEL_TSAN 1
#endif
#endif

#if defined(CORVANE_PARALLEL_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace corvane {

namespace parallel_detail {

// The edges the scheduler guarantees but cannot show; empty outside
// ThreadSanitizer builds.
struct HandOver {
#if defined(CORVANE_PARALLEL_TSAN)
  char before = 0;
  char after = 0;
  void caller_starts() { __tsan_release(&before); }
  void body_starts() { __tsan_acquire(&before); }
  void body_ends() { __tsan_release(&after); }
  void caller_resumes() { __tsan_acquire(&after); }
#else
  void caller_starts() {}
  void body_starts() {}
  void body_ends() {}
  void caller_resumes() {}
#endif
};

template <class Body>
struct LoopState {
  Body& body;
  HandOver hand_over;
};

// A pointer member that is only ever written and read atomically, even when
// the object holding it is constructed: the pool recycles its task memory
// across threads without the detector seeing it, so a plain initialising
// store would look like a race with the previous occupant's reads. The store
// releases and the load acquires, so that a worker copying the callable from a
// task that another thread made is seen ordered after that thread's earlier
// writes to the same recycled memory (on x86 both are plain moves).
template <class T>
class AtomicPointer {
 public:
  explicit AtomicPointer(T* value) { store(value); }
  AtomicPointer(const AtomicPointer& other) { store(other.load()); }
  AtomicPointer& operator=(const AtomicPointer&) = delete;
  T* load() const { return std::atomic_ref<T* const>(value_).load(std::memory_order_acquire); }

 private:
  void store(T* value) { std::atomic_ref<T*>(value_).store(value, std::memory_order_release); }
  T* value_;
};

// The callable the pool copies. Its only member is read and written
// atomically, so the scheduler's copies of it on any thread never look like
// races, and the state behind it was written before the caller's release.
template <class Body>
class ChunkRunner {
 public:
  explicit ChunkRunner(LoopState<Body>* state) : state_(state) {}

  void operator()(const tbb::blocked_range<std::size_t>& range) const {
    LoopState<Body>* state = state_.load();
    state->hand_over.body_starts();
    state->body(range.begin(), range.end());
    state->hand_over.body_ends();
  }

 private:
  AtomicPointer<LoopState<Body>> state_;
};

}  // namespace parallel_detail

// Calls `body(begin, end)` for chunks covering [0, size), in parallel.
// A grain of 1 lets the pool choose chunk sizes from 1 up.
template <class Body>
void parallel_for_chunks(std::size_t size, std::size_t grain, Body&& body) {
  if (size == 0) return;
  parallel_detail::LoopState<std::remove_reference_t<Body>> state{body, {}};
  state.hand_over.caller_starts();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, size, grain),
                    parallel_detail::ChunkRunner<std::remove_reference_t<Body>>(&state));
  state.hand_over.caller_resumes();
}

// As above, in `context`: a body may call `context.cancel_group_execution()`
// to stop chunks that have not started yet (early-stop searches).
template <class Body>
void parallel_for_chunks(std::size_t size, std::size_t grain, tbb::task_group_context& context, Body&& body) {
  if (size == 0) return;
  parallel_detail::LoopState<std::remove_reference_t<Body>> state{body, {}};
  state.hand_over.caller_starts();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, size, grain),
                    parallel_detail::ChunkRunner<std::remove_reference_t<Body>>(&state), context);
  state.hand_over.caller_resumes();
}

// Runs functions on the pool while the caller goes on, then waits for all of
// them. Everything the caller did before `run(f)` happens before `f`; every
// `f` happens before `wait()` returns. Only the owning thread calls `run` and
// `wait`; `wait` must be called before destruction.
class ParallelTasks {
 public:
  ParallelTasks() = default;
  ParallelTasks(const ParallelTasks&) = delete;
  ParallelTasks& operator=(const ParallelTasks&) = delete;

  template <class Function>
  void run(Function&& function) {
#if defined(CORVANE_PARALLEL_TSAN)
    // The function is kept here, written before the release, and the task
    // holds only atomic pointers, so a worker reads nothing the scheduler
    // wrote before it has acquired.
    Slot* slot = &slots_.emplace_back(std::forward<Function>(function));
    hand_over_.caller_starts();
    group_.run(SlotRunner(slot, &hand_over_));
#else
    group_.run(std::forward<Function>(function));
#endif
  }

  void wait() {
    group_.wait();
    hand_over_.caller_resumes();
  }

 private:
#if defined(CORVANE_PARALLEL_TSAN)
  using Slot = std::function<void()>;
  class SlotRunner {
   public:
    SlotRunner(Slot* slot, parallel_detail::HandOver* hand_over) : slot_(slot), hand_over_(hand_over) {}
    void operator()() const {
      parallel_detail::HandOver* hand_over = hand_over_.load();
      hand_over->body_starts();
      (*slot_.load())();
      hand_over->body_ends();
    }

   private:
    parallel_detail::AtomicPointer<Slot> slot_;
    parallel_detail::AtomicPointer<parallel_detail::HandOver> hand_over_;
  };
  // A deque never moves its elements, so running tasks keep their slots while
  // the owner adds more.
  std::deque<Slot> slots_;
#endif
  parallel_detail::HandOver hand_over_;
  tbb::task_group group_;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_PARALLEL_H_
