/*
 * Implements the sessions' locked state, the bounded table that holds them and the ending of a
 * started application. A slot goes from reserve() to either insert() or cancel_reservation(),
 * exactly one of which must follow each successful reserve(), since both lower the count.
 */
#include "webdriver/sessions.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

namespace corvane::webdriver {

StartedApplication::~StartedApplication() {
  // Asked first, so that the agent removes its socket; killed when it does not end in time.
  ::kill(pid_, SIGTERM);
  // Polls every 20 ms for up to ten seconds, so the destructor may block that long.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    // A negative result means there is no such child left to wait for.
    if (ended == pid_ || ended < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  // Reaps the killed child so that no zombie stays behind.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

Timeouts Session::timeouts() const {
  MutexLock lock(mutex_);
  return timeouts_;
}

void Session::set_timeouts(const Timeouts& timeouts) {
  MutexLock lock(mutex_);
  timeouts_ = timeouts;
}

HeldModifiers Session::held_modifiers() const {
  MutexLock lock(mutex_);
  return held_;
}

void Session::set_held_modifiers(const HeldModifiers& held) {
  MutexLock lock(mutex_);
  held_ = held;
}

void Session::adopt_application(std::unique_ptr<StartedApplication> application) {
  MutexLock lock(mutex_);
  application_ = std::move(application);
}

bool SessionTable::reserve() {
  MutexLock lock(mutex_);
  // Slots under construction count as taken: with a limit of 2, one live session and one
  // reservation refuse a third.
  if (sessions_.size() + reserved_ >= max_sessions_) return false;
  ++reserved_;
  return true;
}

void SessionTable::cancel_reservation() {
  MutexLock lock(mutex_);
  --reserved_;
}

void SessionTable::insert(std::shared_ptr<Session> session) {
  MutexLock lock(mutex_);
  --reserved_;
  // Copied first, because the pointer is moved away in the next statement.
  const std::string id = session->id();
  sessions_.emplace(id, std::move(session));
}

std::shared_ptr<Session> SessionTable::find(const std::string& id) const {
  MutexLock lock(mutex_);
  auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : found->second;
}

// Hands the pointer to the caller, so a last reference is dropped outside the table's lock.
std::shared_ptr<Session> SessionTable::remove(const std::string& id) {
  std::shared_ptr<Session> removed;
  MutexLock lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return nullptr;
  removed = std::move(found->second);
  sessions_.erase(found);
  return removed;
}

bool SessionTable::ready() const {
  MutexLock lock(mutex_);
  return sessions_.size() + reserved_ < max_sessions_;
}

std::size_t SessionTable::size() const {
  MutexLock lock(mutex_);
  return sessions_.size();
}

std::string SessionTable::new_id() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // Four 32-bit draws of eight digits each give 32 characters, lowest four bits first.
  for (int i = 0; i < 4; ++i) {
    std::uint32_t bits = device();
    for (int k = 0; k < 8; ++k) {
      id += kHex[bits & 0xF];
      bits >>= 4;
    }
  }
  return id;
}

}  // namespace corvane::webdriver
