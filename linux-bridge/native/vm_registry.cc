/*
 * Keeps one slot per vm id and finds, opens or replaces the JVM connection held there; direct
 * calls, window listings and resubscription all work through these slots. The map's mutex is
 * released before a slot's own mutex is taken, so a slow greeting delays only callers that want
 * the same vm. Window listing asks each vm on a detached thread that goes through the same
 * connecting path, and gathers the answers in a shared record until all are in or the wait ends.
 */
#include "linux-bridge/native/vm_registry.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "linux-bridge/native/socket_directory.h"
#include "linux-bridge/native/wire_requests.h"

namespace corvane::linux_bridge {

namespace {

// A refused directory hides every application of this user, which the server's user would
// otherwise only see as an empty window list: say why on standard error, once per refusal.
void report_refused(const UnfitSocketDirectory& refused) {
  if (refused.reason == "missing") return;  // no application has started yet
  static Mutex mutex;
  static std::set<std::string> reported ABSL_GUARDED_BY(mutex);
  const std::string text = display(refused);
  MutexLock lock(mutex);
  if (!reported.insert(text).second) return;
  const std::string line = "Warning: no Java application can be reached: " + text +
                           ". Set XDG_RUNTIME_DIR to a directory of your own with mode 0700, for the server and "
                           "the Java applications alike.\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

VmRegistry& VmRegistry::instance() {
  static VmRegistry* registry = new VmRegistry();
  return *registry;
}

// The dispatcher looks connections up through existing(), so handling an event never opens one.
VmRegistry::VmRegistry() : events_([this](std::int32_t vm_id) { return existing(vm_id); }) {}

std::shared_ptr<VmRegistry::Slot> VmRegistry::slot(std::int32_t vm_id) {
  MutexLock lock(mutex_);
  // Indexing inserts a null pointer for an unknown id, and it is filled under the same lock, so
  // concurrent callers get one shared slot.
  std::shared_ptr<Slot>& found = slots_[vm_id];
  if (!found) found = std::make_shared<Slot>();
  return found;
}

std::shared_ptr<VmConnection> VmRegistry::existing(std::int32_t vm_id) {
  std::shared_ptr<Slot> vm_slot;
  {
    MutexLock lock(mutex_);
    auto found = slots_.find(vm_id);
    if (found == slots_.end()) return nullptr;
    vm_slot = found->second;
  }
  // This waits while connection() is opening the same vm, since that holds the slot's mutex
  // through the greeting.
  MutexLock lock(vm_slot->mutex);
  if (vm_slot->connection && vm_slot->connection->alive()) return vm_slot->connection;
  return nullptr;
}

std::shared_ptr<VmConnection> VmRegistry::connection(std::int32_t vm_id) {
  // kill() below takes zero or a negative number as a process group, not as one process.
  if (vm_id <= 0) return nullptr;
  std::shared_ptr<Slot> vm_slot = slot(vm_id);
  MutexLock lock(vm_slot->mutex);
  if (vm_slot->connection && vm_slot->connection->alive()) return vm_slot->connection;
  vm_slot->connection.reset();
  // Without a connection the call that wanted one fails: a socket that accepts but never greets
  // (a stopped JVM, or a stuck one) has not answered; any other failure finds no JVM there.
  CallRecord& record = VmConnection::last_call();
  record = CallRecord{vm_id, 0, false};
  if (std::chrono::steady_clock::now() < vm_slot->retry_after) return nullptr;
  // Set ahead of the directory and socket checks, so their failures count as answered; only a
  // missing greeting takes it back.
  record.answered = true;
  auto directory = checked_socket_directory();
  if (!directory) {
    report_refused(directory.error());
    return nullptr;
  }
  std::string path = socket_path(*directory, vm_id);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return nullptr;
  auto opened = VmConnection::open(path, vm_id, &events_, events_.subscription_mask());
  if (!opened) {
    // Signal 0 only probes. The socket file is removed on ESRCH alone, because EPERM would mean
    // that the process exists.
    if (kill(vm_id, 0) != 0 && errno == ESRCH) {
      unlink(path.c_str());
    } else if (opened.error().reason == "no greeting") {
      record.answered = false;
      // Doubling starts from 0, which the lower bound lifts to 5 s; further failures give 10, 20
      // and 40 s, then 80 is cut to 60. A successful opening resets it to 0.
      vm_slot->backoff = std::min<std::chrono::milliseconds>(
          std::max<std::chrono::milliseconds>(vm_slot->backoff * 2, std::chrono::seconds(5)), std::chrono::minutes(1));
      vm_slot->retry_after = std::chrono::steady_clock::now() + vm_slot->backoff;
    }
    return nullptr;
  }
  vm_slot->backoff = std::chrono::milliseconds(0);
  vm_slot->connection = *opened;
  return vm_slot->connection;
}

std::vector<std::int32_t> VmRegistry::discover() {
  auto directory = checked_socket_directory();
  if (!directory) {
    report_refused(directory.error());
    return {};
  }
  return list_vm_sockets(*directory);
}

std::vector<std::pair<std::int32_t, std::vector<std::uint32_t>>> VmRegistry::list_windows() {
  struct Listing {
    Mutex mutex;
    CondVar changed;
    std::size_t left ABSL_GUARDED_BY(mutex) = 0;
    std::vector<std::optional<std::vector<std::uint32_t>>> found ABSL_GUARDED_BY(mutex);
  };
  std::vector<std::int32_t> vms = discover();
  // Shared with the threads, since one that answers after the wait has ended still writes its
  // result here.
  auto listing = std::make_shared<Listing>();
  {
    MutexLock lock(listing->mutex);
    listing->found.resize(vms.size());
  }
  for (std::size_t i = 0; i < vms.size(); ++i) {
    std::shared_ptr<Slot> vm_slot = slot(vms[i]);
    if (vm_slot->listing.exchange(true)) continue;  // still asked by an earlier listing
    std::int32_t vm_id = vms[i];
    auto ask = [this, listing, vm_slot, vm_id, i] {
      std::optional<std::vector<std::uint32_t>> windows;
      if (std::shared_ptr<VmConnection> open = connection(vm_id)) {
        if (auto reply = open->call(wire::requests::list_windows()); reply && reply->success) {
          auto reader = reply->reader();
          std::uint32_t count = reader.u32();
          // Set before the loop, so a vm without windows is listed with an empty vector, while a
          // failed call leaves nullopt and is left out.
          windows.emplace();
          for (std::uint32_t w = 0; w < count && reader.ok(); ++w) {
            std::uint32_t window = reader.u32();
            // The string is not used, but must be read to reach the next window id.
            reader.str();
            if (reader.ok()) windows->push_back(window);
          }
        }
      }
      // Cleared before the count drops; otherwise a caller that returns and lists again at once
      // could find the flag still set and skip this vm.
      vm_slot->listing.store(false);
      MutexLock lock(listing->mutex);
      listing->found[i] = std::move(windows);
      --listing->left;
      listing->changed.notify_all();
    };
    {
      MutexLock lock(listing->mutex);
      // Counted before the thread starts, as a quick thread would otherwise decrement an unsigned
      // zero.
      ++listing->left;
    }
    try {
      std::thread(std::move(ask)).detach();
    } catch (const std::system_error&) {
      vm_slot->listing.store(false);
      MutexLock lock(listing->mutex);
      --listing->left;
    }
  }
  MutexLock lock(listing->mutex);
  // Whether the wait timed out does not matter: the lock is held again afterwards, so late threads
  // cannot change the results while they are collected.
  listing->changed.wait_for(lock, kListingWait,
                            [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(listing->mutex) { return listing->left == 0; });
  std::vector<std::pair<std::int32_t, std::vector<std::uint32_t>>> result;
  for (std::size_t i = 0; i < vms.size(); ++i) {
    if (listing->found[i]) result.emplace_back(vms[i], std::move(*listing->found[i]));
  }
  return result;
}

void VmRegistry::resubscribe() {
  std::vector<std::shared_ptr<Slot>> all;
  {
    MutexLock lock(mutex_);
    for (auto& [vm_id, vm_slot] : slots_) all.push_back(vm_slot);
  }
  std::uint32_t mask = events_.subscription_mask();
  for (auto& vm_slot : all) {
    std::shared_ptr<VmConnection> connection;
    {
      MutexLock lock(vm_slot->mutex);
      connection = vm_slot->connection;
    }
    // Called without the slot's mutex, so a slow reply does not block others that look up this vm.
    if (connection && connection->alive()) {
      connection->call(wire::requests::subscribe(mask));
    }
  }
}

}  // namespace corvane::linux_bridge
