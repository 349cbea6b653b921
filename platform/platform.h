// The platform seam: dynamic libraries, thread message queues, top-level
// windows, screen capture, the bind probe for listening sockets, the owner of
// a loopback connection's peer, the process environment and thread stacks.
// Nothing else in the project includes <windows.h>, <dlfcn.h>, <pthread.h> or
// the POSIX socket headers.
//
// Two implementations are chosen at build time: win32/ (LoadLibraryA,
// PeekMessageW, GetMessageW, PostThreadMessageW, EnumWindows, ...) and posix/
// (dlopen; a process-wide registry of per-thread message queues on a mutex
// and condition variable; window functions answered by the functions a
// bridge library lent it with attach_window_functions). The socket,
// environment and stack functions wrap socket/bind/strerror, setenv and pthread on POSIX and
// Winsock (WSAStartup once per process), _putenv_s and
// GetCurrentThreadStackLimits/CreateThread on Windows.
//
// Thread safety: every function may be called from any thread. The message
// queue functions follow Win32: a thread owns at most one queue, created by
// create_message_queue on that thread and destroyed when the thread ends;
// get_message is called only by the owning thread.
#ifndef CORVANE_PLATFORM_PLATFORM_H_
#define CORVANE_PLATFORM_PLATFORM_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_types.h"

namespace corvane::platform {

// ---- Dynamic libraries ----------------------------------------------------
using LibraryHandle = void*;

// Null when the library cannot be loaded.
LibraryHandle load_library(const char* name);
// Null when the symbol is absent.
void* find_symbol(LibraryHandle library, const char* name);
// False when freeing failed (the error is not reported further).
bool free_library(LibraryHandle library);
// Whether the library named as for load_library (a path) is loaded in this
// process now; asking loads nothing and keeps nothing loaded.
bool is_library_loaded(const char* name);

// The directory of the running executable; empty when the system does not
// tell.
std::filesystem::path executable_directory();

// ---- Thread message queues ------------------------------------------------
using ThreadId = std::uint32_t;

// The calling thread's id (GetCurrentThreadId); never 0.
ThreadId current_thread_id();

// Creates the calling thread's message queue if it has none
// (PeekMessageW(nullptr, 0, 0, PM_NOREMOVE)).
void create_message_queue();

// GetMessageW(nullptr, 0, 0) on the calling thread's queue: blocks for a
// message; a positive result means a message was taken (and translated and
// dispatched), 0 means WM_QUIT, a negative result an error.
int get_message();

// PostThreadMessageW(thread, WM_QUIT, 0, 0). False when the thread has no
// queue. (Tests post other messages through the platform's test support.)
bool post_quit(ThreadId thread);

// ---- Top-level windows ----------------------------------------------------
// On Linux the window functions below are answered by the functions a
// library lends the platform (the bridge loader lends its bridge library's
// exports once the bridge is ready, and takes them back before unloading
// it): attach_window_functions replaces whatever was attached before; without
// enumerate, is_window, text_length and text there are no windows; with no
// functions attached there are no windows. On Windows Win32 answers, whatever
// is attached, unless the program has called
// answer_windows_from_lent_functions.
void attach_window_functions(const WindowFunctions& functions);
void detach_window_functions();

// From now on the window functions below are answered on Windows as they are
// on Linux, by the attached functions instead of Win32. For test programs
// whose windows are modelled by the fake bridge (bare numbers, no Win32
// windows behind them); the server never calls it. Does nothing on Linux.
void answer_windows_from_lent_functions();

// Calls `visit` for every top-level window in system order until it returns
// false (EnumWindows).
void enumerate_windows(const std::function<bool(WindowHandle)>& visit);
// IsWindow.
bool is_window(WindowHandle window);
// GetWindowTextLengthW: code units without the NUL; 0 or less when none.
std::int32_t window_text_length(WindowHandle window);
// GetWindowTextW: copies at most capacity - 1 units and a NUL into `buffer`;
// returns the units copied.
std::int32_t window_text(WindowHandle window, TextUnit* buffer, std::int32_t capacity);

// Asks a top-level window to close as its title bar's close button would:
// WM_CLOSE posted to it on Windows; the attached close function on Linux.
// False when the request could not be delivered (no such window, or none
// attached).
bool close_window(WindowHandle window);

// Sends key strokes, in order, to the keyboard focus of a top-level window:
// keyboard messages posted to the window's focus on Windows; the attached
// post_keys function on Linux. False when they could not be delivered.
bool post_keys(WindowHandle window, std::span<const KeyStroke> strokes);

// Clicks at a screen point inside a top-level window, delivered where a real
// click there would go. On Windows: mouse messages posted to the innermost
// visible, enabled child window at the point, in its client coordinates:
// WM_MOUSEMOVE, then per click the button's down message (its double-click
// message for the second click when the window's class asks for double
// clicks, as the system does) and up message, with the MK_* flags of the
// buttons and of Shift and Ctrl; Alt and Meta, which have no flag, are posted
// as key-down messages of their keys before and key-up messages after, as
// post_keys posts the modifiers of a chord. On Linux: the attached post_click
// function. False when the click could not be delivered: no such window, a
// point outside it, a button or count out of range, or nothing attached.
bool post_click(WindowHandle window, const MouseClick& click);

// ---- Screen capture ---------------------------------------------------------
// A rectangle in screen coordinates (pixels, origin at the top left of the
// primary screen).
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Pixels read from the screen: `rect` is what was read (the request clipped
// to the screen), `rgb` its rows from top to bottom, three bytes per pixel
// (red, green, blue), no padding.
struct ScreenImage {
  ScreenRect rect;
  std::vector<std::uint8_t> rgb;
};

struct CaptureError {
  enum class Kind {
    OffScreen,  // nothing of the rectangle lies on the screen
    Failed,     // no display to read, or reading it failed; `text` says why
    TimedOut,   // the display did not answer by CaptureControl::deadline
    Stopped,    // CaptureControl::stopped asked to stop
  };
  Kind kind = Kind::Failed;
  std::string text;
};

// How long a capture may wait for the display, and how it learns that it is
// no longer wanted. A display that does not answer (an X server that is
// stopped, or a socket that accepts and never replies) is waited for until
// the deadline; `stopped`, when given, is asked every few tens of
// milliseconds meanwhile, from another thread. Either ends the capture and
// its connection.
struct CaptureControl {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::function<bool()> stopped;
};

// What the display that the JVM `vm` draws on shows inside `rect`, clipped
// to that display's screen. Windows reads the desktop with GDI (one desktop
// for every JVM). Linux asks the attached display_name function which X
// display the JVM uses, accepts only a local display name of the
// form ":N" or ":N.S" (no host, no path), connects to it with XCB under this
// process's own credentials and reads the root window.
// The connection is opened by this process to the display's own socket (the
// abstract name, then the file under /tmp/.X11-unix) with the X authority
// entry that XCB would use, so that it can be shut down from the watching
// thread at any point, its opening handshake included.
std::expected<ScreenImage, CaptureError> capture_screen(std::int32_t vm, ScreenRect rect,
                                                        const CaptureControl& control = {});

// Whether `name` is a local X display name: ":" then digits, optionally "."
// and digits (at most 9 digits each).
bool is_local_display_name(std::string_view name);

// The intersection of `rect` with the screen rectangle `screen`; a zero size
// when they do not meet.
ScreenRect clip_to_screen(ScreenRect rect, ScreenRect screen);

// ---- Listening sockets -----------------------------------------------------
// A numeric socket address in the caller's own representation: the port in
// host order, the address bytes in network order (IPv4 uses the first four).
struct SocketAddressBytes {
  enum class Family { IPv4, IPv6 };
  Family family = Family::IPv4;
  std::array<std::uint8_t, 16> octets{};
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;  // IPv6 only
};

// An operating-system error: its number (errno; WSAGetLastError on Windows)
// and the system's text for it (strerror; FormatMessage on Windows).
struct OsError {
  int code = 0;
  std::string text;
};

// Binds a plain TCP socket to `address` the way a listener would (address
// reuse as the platform's servers set it, IPv6 dual-stack) and closes it
// again, to learn whether binding works and, when not, the system's own error.
// nullopt when the bind succeeded.
std::optional<OsError> probe_bind(const SocketAddressBytes& address);

// ---- Peers of loopback connections ------------------------------------------
// Who runs the program at the other end of a TCP connection over a loopback
// address.
enum class PeerUser {
  Same,     // the same user as this process
  Other,    // another user
  Unknown,  // the connection was not found or its owner could not be read
};

// The user that owns the client end of a loopback TCP connection: `peer` is
// the client's endpoint as the server sees it, `server` the server's own
// endpoint of that connection (its listening address and port). IPv4 and
// IPv4-mapped IPv6 forms of an address are the same address here.
// Linux: the owner uid of the socket whose local endpoint is `peer` and whose
// remote endpoint is `server`, from the kernel's socket tables (/proc/net/tcp
// and /proc/net/tcp6), compared with the effective uid. Windows: the owning
// process of that endpoint (GetExtendedTcpTable) and its token's user,
// compared with this process's token user.
PeerUser loopback_peer_user(const SocketAddressBytes& peer, const SocketAddressBytes& server);

// ---- Process environment ---------------------------------------------------
// setenv(name, value, 1) / _putenv_s. False when the system refused. Not safe
// against concurrent readers of the environment: call before starting threads.
bool set_environment(const char* name, const char* value);

// Makes standard output and standard error write bytes unchanged: the C
// runtime's text mode on Windows would turn every line feed into CR LF, so
// the same program would print other bytes there. Nothing to do on POSIX.
// Call before anything is written to them.
void use_binary_standard_streams();

// ---- Stop requests -----------------------------------------------------------
// What asks a service to stop: SIGTERM and SIGINT on POSIX; on Windows the
// console's Ctrl+C, Ctrl+Break and close, and the log-off and shutdown of the
// session. hold_stop_requests() must run before the process starts any
// thread: from then on such a request no longer ends the process at once but
// is held until wait_for_stop_request() takes it (POSIX: the signals are
// blocked in the calling thread, and so in every thread started after it, and
// taken with sigwait).
void hold_stop_requests();
// Blocks until a stop request comes (or one held already), and returns its
// name: "SIGTERM", "SIGINT", "CTRL_C_EVENT", ...
std::string wait_for_stop_request();

// ---- Broken pipes ----------------------------------------------------------
// From the first call on, a write to a socket or pipe whose other end has gone
// (a client, an X server whose connection a capture's watchdog shut down, a
// closed standard error) fails with EPIPE where it would otherwise end the
// process (POSIX: SIGPIPE is ignored). Nothing to do on Windows. Any thread,
// any number of times.
void ignore_broken_pipes();

// ---- Thread stacks ---------------------------------------------------------
// The calling thread's usable stack: from the lowest address above the guard
// area to one past the highest address.
struct StackBounds {
  std::uintptr_t lowest = 0;
  std::uintptr_t highest = 0;
};
// nullopt when the system does not tell.
std::optional<StackBounds> current_stack_bounds();

// Runs `body(context)` on a new thread whose stack holds `stack_size` bytes
// and waits for it to end. False (and `body` not run) when no such thread
// could be started.
bool run_on_new_thread(void (*body)(void*), void* context, std::size_t stack_size);

// Gives the memory the allocator holds free back to the system, so that the
// resident size returns near its base after a large structure (a snapshot) is
// dropped. Takes a few milliseconds at most; call it outside any lock.
void release_free_memory();

// Keeps the allocator to a few arenas for the whole process (glibc: M_ARENA_MAX
// 4, unless MALLOC_ARENA_MAX is set in the environment). With an arena per
// busy thread, as glibc makes by default, memory that hundreds of call threads
// freed stays spread over their arenas' heaps, which trimming cannot give back
// (a burst of 32 calls with large selectors left 175 MB resident instead of
// 23 MB). Call at start-up, before other threads run. No-op elsewhere.
void limit_allocator_arenas();

// ---- The system --------------------------------------------------------------
// True in the Windows build (the JDK's Java Access Bridge), false in the POSIX
// build (the Linux bridge), for the few places where the two bridges behave
// differently and the caller must know which one it has.
#if defined(_WIN32)
inline constexpr bool kWindowsBridge = true;
#else
inline constexpr bool kWindowsBridge = false;
#endif

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_PLATFORM_H_
