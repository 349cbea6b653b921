// Two threads ending at once must both end: a POSIX thread whose thread_local
// destructor needs the loader lock, and a thread that is not a POSIX thread
// (gRPC makes its threads with CreateThread) but has used the POSIX thread
// library, which holds the loader lock at its end (DLL_THREAD_DETACH) while it
// returns its POSIX thread data under the library's global lock. The mingw-w64
// build links the prefix's patched winpthreads, which runs destructors before it
// takes that global lock; with the toolchain's own copy the two threads wait for
// each other for good (the server's call threads and gRPC's did, under Wine).
//
// The test forces the order that hung: the POSIX thread starts first and makes
// its thread_local (no thread can start, nor register a thread_local's
// destructor, while another holds the loader lock), then waits; the plain
// thread ends, and the thread-detach callback below holds it in its detach,
// with the loader lock, until the POSIX thread, let go, has started its
// destructor; the destructor then needs the loader lock.
//
// A thread_local's destructor sees its object whole: libgcc's emulated TLS
// (where mingw-w64 keeps every thread_local) frees a thread's objects from
// its thread key's destructor, libstdc++ runs the thread_local destructors
// from another key's, made later; the patched winpthreads runs the newest
// key's first. In the order of creation each destructor ran on freed memory
// (the heap's free list written over its first bytes), and a string or
// shared pointer it released freed garbage: the heap broke at thread ends.
#include <windows.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

constexpr DWORD kPatienceMs = 60000;

HANDLE detaching = nullptr;           // the plain thread is in its detach, holding the loader lock
HANDLE registered = nullptr;          // the POSIX thread's thread_local is made (its destructor registered)
HANDLE may_end = nullptr;             // the POSIX thread may return
HANDLE destructor_started = nullptr;  // the POSIX thread's destructor has started
DWORD plain_thread_id = 0;

// Runs for every thread that ends, before winpthreads' own callback (.CRT$XLF).
void NTAPI on_thread_event(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_DETACH || GetCurrentThreadId() != plain_thread_id) return;
  SetEvent(detaching);
  WaitForSingleObject(destructor_started, kPatienceMs);
}

}  // namespace

extern "C" {
__attribute__((section(".CRT$XLE"), used)) const PIMAGE_TLS_CALLBACK corvane_thread_exit_test_callback =
    on_thread_event;
}

namespace {

// A thread_local whose destructor needs the loader lock, as libstdc++'s own
// clean-up after each thread_local destructor does (FreeLibrary).
struct NeedsTheLoaderLock {
  void use() {}
  ~NeedsTheLoaderLock() {
    WaitForSingleObject(detaching, kPatienceMs);
    SetEvent(destructor_started);
    HMODULE module = nullptr;
    if (GetModuleHandleExW(0, L"kernel32.dll", &module)) FreeLibrary(module);
  }
};
thread_local NeedsTheLoaderLock needs_the_loader_lock;

DWORD WINAPI plain_thread(LPVOID) {
  (void)pthread_self();  // the library gives this thread its POSIX thread data
  return 0;
}

TEST(ThreadExit, APosixThreadAndAPlainThreadEndingTogetherBothEnd) {
  detaching = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  registered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  may_end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  destructor_started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(detaching, nullptr);
  ASSERT_NE(registered, nullptr);
  ASSERT_NE(may_end, nullptr);
  ASSERT_NE(destructor_started, nullptr);

  std::thread posix([] {
    needs_the_loader_lock.use();  // registering its destructor takes the loader lock too
    SetEvent(registered);
    WaitForSingleObject(may_end, kPatienceMs);
  });
  HANDLE posix_handle = pthread_gethandle(posix.native_handle());
  ASSERT_EQ(WaitForSingleObject(registered, kPatienceMs), WAIT_OBJECT_0) << "the POSIX thread never ran";

  HANDLE plain = CreateThread(nullptr, 0, plain_thread, nullptr, CREATE_SUSPENDED, &plain_thread_id);
  ASSERT_NE(plain, nullptr);
  ResumeThread(plain);
  ASSERT_EQ(WaitForSingleObject(detaching, kPatienceMs), WAIT_OBJECT_0) << "the plain thread never ended";
  SetEvent(may_end);
  const bool both_ended = WaitForSingleObject(posix_handle, kPatienceMs) == WAIT_OBJECT_0 &&
                          WaitForSingleObject(plain, kPatienceMs) == WAIT_OBJECT_0;
  if (!both_ended) {
    // The two threads hold each other's lock: nothing can join them, and the
    // process cannot exit normally either (that needs the loader lock).
    std::fprintf(stderr, "FAILED: the two ending threads wait for each other\n");
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  posix.join();
  CloseHandle(plain);
  CloseHandle(detaching);
  CloseHandle(registered);
  CloseHandle(may_end);
  CloseHandle(destructor_started);
}

// Counts, when it ends, the bytes of its object that are not as it made them.
struct KnowsItsBytes {
  static constexpr unsigned char kPattern = 0x5A;
  std::array<unsigned char, 64> bytes;
  KnowsItsBytes() { bytes.fill(kPattern); }
  ~KnowsItsBytes();
};
std::atomic<int> destructors_run{0};
std::atomic<int> bytes_changed{0};
KnowsItsBytes::~KnowsItsBytes() {
  bytes_changed +=
      static_cast<int>(std::count_if(bytes.begin(), bytes.end(), [](unsigned char b) { return b != kPattern; }));
  ++destructors_run;
}

TEST(ThreadExit, AThreadLocalsDestructorSeesItsObjectWhole) {
  constexpr int kThreads = 4;
  for (int i = 0; i < kThreads; ++i) {
    std::thread([] {
      thread_local KnowsItsBytes knows;
      // A string with its own heap block, as the ones the server's thread_locals hold.
      thread_local std::string text(200, 'x');
      (void)knows.bytes[0];
      text.back() = 'y';
    }).join();
  }
  EXPECT_EQ(destructors_run.load(), kThreads);
  EXPECT_EQ(bytes_changed.load(), 0);
}

}  // namespace
