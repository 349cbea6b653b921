// Screen capture on Linux: the root window of the X display the JVM draws on,
// read with XCB's GetImage in the screen's own pixel format and turned into
// RGB.
//
// The display name comes from the JVM's agent through the bridge library; it
// is accepted only in the local forms ":N" and ":N.S", so it can name neither
// a remote host nor a file. The connection uses this process's own X
// credentials (XAUTHORITY), and the server at the other end of the socket
// must run as this user or as root: another user's display is never read.
//
// A display may stop answering at any point (its server stopped, or a socket
// that accepts and never replies): XCB then waits without end, in its opening
// handshake as in a reply. So this file opens the socket itself and hands XCB
// a duplicate; a watching thread shuts the socket down when the capture's
// deadline passes or it is stopped, which ends whatever XCB waits in with an
// error. The watcher touches only its own descriptor, which outlives it.
#include <X11/Xauth.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/lent_windows.h"
#include "platform/mutex.h"
#include "platform/platform.h"

namespace corvane::platform {
namespace {

std::unexpected<CaptureError> failed(std::string text) {
  return std::unexpected(CaptureError{CaptureError::Kind::Failed, std::move(text)});
}

struct ConnectionCloser {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};

const xcb_screen_t* screen_of(const xcb_setup_t* setup, int number) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; screens.rem > 0; xcb_screen_next(&screens), ++i) {
    if (i == number) return screens.data;
  }
  return nullptr;
}

const xcb_visualtype_t* root_visual(const xcb_screen_t* screen) {
  for (xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    for (xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen->root_visual) return visuals.data;
    }
  }
  return nullptr;
}

const xcb_format_t* pixmap_format(const xcb_setup_t* setup, std::uint8_t depth) {
  for (xcb_format_iterator_t formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
       xcb_format_next(&formats)) {
    if (formats.data->depth == depth) return formats.data;
  }
  return nullptr;
}

// One colour channel of a true-colour pixel: its mask, where it starts and
// how many bits it has.
struct Channel {
  std::uint32_t mask;
  int shift;
  int bits;
  std::uint8_t scale(std::uint32_t pixel) const {
    const std::uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    // Widen by repeating the bits: 5-bit 31 becomes 255.
    std::uint32_t wide = value << (8 - bits);
    for (int filled = bits; filled < 8; filled += bits) wide |= wide >> bits;
    return static_cast<std::uint8_t>(wide);
  }
};

Channel channel(std::uint32_t mask) {
  if (mask == 0) return Channel{0, 0, 8};
  return Channel{mask, std::countr_zero(mask), std::popcount(mask)};
}

// Converts the image data to RGB rows. The common 32-bit xRGB layout in the
// machine's byte order takes a straight path.
std::expected<void, CaptureError> to_rgb(const std::uint8_t* data, std::size_t size, const xcb_setup_t* setup,
                                         const xcb_format_t& format, const xcb_visualtype_t& visual,
                                         ScreenImage& image) {
  const int bits_per_pixel = format.bits_per_pixel;
  if (bits_per_pixel != 16 && bits_per_pixel != 24 && bits_per_pixel != 32) {
    return failed("unsupported pixel size of " + std::to_string(bits_per_pixel) + " bits");
  }
  if (visual._class != XCB_VISUAL_CLASS_TRUE_COLOR && visual._class != XCB_VISUAL_CLASS_DIRECT_COLOR) {
    return failed("the display's visual is not true colour");
  }
  const auto width = static_cast<std::size_t>(image.rect.width);
  const auto height = static_cast<std::size_t>(image.rect.height);
  const std::size_t pad = format.scanline_pad == 0 ? 8 : format.scanline_pad;
  const std::size_t stride = (width * static_cast<std::size_t>(bits_per_pixel) + pad - 1) / pad * pad / 8;
  if (size < stride * height) return failed("the display answered fewer pixels than asked");
  const bool little = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  const std::size_t bytes_per_pixel = static_cast<std::size_t>(bits_per_pixel) / 8;
  image.rgb.resize(width * height * 3);
  std::uint8_t* out = image.rgb.data();
  if (bits_per_pixel == 32 && little && visual.red_mask == 0xFF0000 && visual.green_mask == 0xFF00 &&
      visual.blue_mask == 0xFF) {
    for (std::size_t row = 0; row < height; ++row) {
      const std::uint8_t* in = data + row * stride;
      for (std::size_t column = 0; column < width; ++column, in += 4, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    }
    return {};
  }
  const Channel red = channel(visual.red_mask);
  const Channel green = channel(visual.green_mask);
  const Channel blue = channel(visual.blue_mask);
  for (std::size_t row = 0; row < height; ++row) {
    const std::uint8_t* in = data + row * stride;
    for (std::size_t column = 0; column < width; ++column, in += bytes_per_pixel, out += 3) {
      std::uint32_t pixel = 0;
      for (std::size_t k = 0; k < bytes_per_pixel; ++k) {
        const std::size_t shift = little ? 8 * k : 8 * (bytes_per_pixel - 1 - k);
        pixel |= static_cast<std::uint32_t>(in[k]) << shift;
      }
      out[0] = red.scale(pixel);
      out[1] = green.scale(pixel);
      out[2] = blue.scale(pixel);
    }
  }
  return {};
}

// The X server must run as this user or as root.
bool served_by_trusted_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == geteuid() || peer.uid == 0;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The socket of local display `number`: the abstract name first, as XCB tries
// on Linux, then the file. Non-blocking, so that a server whose queue of
// connections is full (it stopped accepting long ago) fails at once.
int connect_display_socket(const std::string& number) {
  const std::string path = "/tmp/.X11-unix/X" + number;
  for (const bool abstract : {true, false}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    close(fd);
  }
  return -1;
}

struct AuthDisposer {
  void operator()(Xauth* auth) const { XauDisposeAuth(auth); }
};

// The authority entry XCB itself would send for a local display: this host's
// name and the display number, of the MIT-MAGIC-COOKIE-1 kind; none when the
// authority file has none (a display without access control).
std::unique_ptr<Xauth, AuthDisposer> local_authority(const std::string& number) {
  // libXau names the authority file in a static buffer (XauFileName), so concurrent captures
  // take their turns here; the entry it answers is their own.
  static Mutex* const xau_mutex = new Mutex;
  MutexLock lock(*xau_mutex);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return nullptr;
  char cookie[] = "MIT-MAGIC-COOKIE-1";
  char* names[] = {cookie};
  int name_lengths[] = {static_cast<int>(sizeof cookie - 1)};
  return std::unique_ptr<Xauth, AuthDisposer>(
      XauGetBestAuthByAddr(FamilyLocal, static_cast<unsigned short>(std::strlen(host)), host,
                           static_cast<unsigned short>(number.size()), number.c_str(), 1, names, name_lengths));
}

// Shuts the socket `fd` down when the deadline passes or `stopped` answers
// true, until it is destroyed (which joins it).
class Watchdog {
 public:
  static constexpr std::chrono::milliseconds kStopCheckInterval{50};

  Watchdog(int fd, const CaptureControl& control) : fd_(fd), control_(control), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      MutexLock lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Why the socket was shut down, if it was.
  std::optional<CaptureError::Kind> fired() const {
    MutexLock lock(mutex_);
    return fired_;
  }

 private:
  void watch() {
    MutexLock lock(mutex_);
    while (!done_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= control_.deadline) {
        fired_ = CaptureError::Kind::TimedOut;
      } else if (control_.stopped && control_.stopped()) {
        fired_ = CaptureError::Kind::Stopped;
      }
      if (fired_) {
        shutdown(fd_, SHUT_RDWR);
        return;
      }
      const auto left = control_.deadline - now;
      changed_.wait_for(lock,
                        left < kStopCheckInterval ? left : std::chrono::steady_clock::duration(kStopCheckInterval));
    }
  }

  const int fd_;
  const CaptureControl& control_;
  mutable Mutex mutex_;
  CondVar changed_;
  bool done_ ABSL_GUARDED_BY(mutex_) = false;
  std::optional<CaptureError::Kind> fired_ ABSL_GUARDED_BY(mutex_);
  std::thread thread_;  // last: starts once the members it reads exist
};

std::unexpected<CaptureError> ended(CaptureError::Kind kind, const std::string& display) {
  if (kind == CaptureError::Kind::TimedOut) {
    return std::unexpected(CaptureError{kind, "the X display " + display + " did not answer in time"});
  }
  return std::unexpected(CaptureError{kind, "the capture was stopped"});
}

}  // namespace

std::expected<ScreenImage, CaptureError> capture_screen(std::int32_t vm, ScreenRect rect,
                                                        const CaptureControl& control) {
  std::optional<std::string> display = lent::display_name(vm);
  if (!display) return failed("the application's X display is not known");
  if (!is_local_display_name(*display)) {
    return failed("the application reports a display name that is not a local X display");
  }
  // ":N" or ":N.S", checked above.
  const std::string_view name = std::string_view(*display).substr(1);
  const std::string number(name.substr(0, name.find('.')));
  int screen_number = 0;
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    std::from_chars(name.data() + dot + 1, name.data() + name.size(), screen_number);
  }
  // The watchdog shuts the socket down under XCB, whose next write must fail, not end the process.
  platform::ignore_broken_pipes();
  const Descriptor socket_fd(connect_display_socket(number));
  if (socket_fd.get() < 0) return failed("cannot connect to the X display " + *display);
  if (!served_by_trusted_user(socket_fd.get())) {
    return failed("the X display " + *display + " is served by another user");
  }
  const int xcb_fd = fcntl(socket_fd.get(), F_DUPFD_CLOEXEC, 0);
  if (xcb_fd < 0) return failed("cannot connect to the X display " + *display);
  // Declared after the socket, so that it is joined before the socket closes; the connection, after
  // it, is closed first.
  const Watchdog watchdog(socket_fd.get(), control);
  const auto authority = local_authority(number);
  xcb_auth_info_t auth{};
  if (authority) {
    auth.namelen = authority->name_length;
    auth.name = authority->name;
    auth.datalen = authority->data_length;
    auth.data = authority->data;
  }
  // XCB owns xcb_fd from here, and closes it even when the connection fails.
  Connection connection(xcb_connect_to_fd(xcb_fd, authority ? &auth : nullptr));
  if (xcb_connection_has_error(connection.get()) != 0) {
    if (auto kind = watchdog.fired()) return ended(*kind, *display);
    return failed("cannot connect to the X display " + *display);
  }
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  const xcb_screen_t* screen = screen_of(setup, screen_number);
  if (screen == nullptr) return failed("the X display " + *display + " has no such screen");
  const ScreenRect clipped = clip_to_screen(rect, ScreenRect{0, 0, screen->width_in_pixels, screen->height_in_pixels});
  if (clipped.width == 0 || clipped.height == 0) {
    return std::unexpected(CaptureError{CaptureError::Kind::OffScreen, "the rectangle lies outside the screen"});
  }
  const xcb_visualtype_t* visual = root_visual(screen);
  const xcb_format_t* format = pixmap_format(setup, screen->root_depth);
  if (visual == nullptr || format == nullptr) return failed("the display's pixel format is unknown");

  xcb_get_image_cookie_t cookie =
      xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(clipped.x),
                    static_cast<std::int16_t>(clipped.y), static_cast<std::uint16_t>(clipped.width),
                    static_cast<std::uint16_t>(clipped.height), 0xFFFFFFFFu);
  xcb_generic_error_t* error = nullptr;
  std::unique_ptr<xcb_get_image_reply_t, FreeReply> reply(xcb_get_image_reply(connection.get(), cookie, &error));
  if (error != nullptr) {
    const int code = error->error_code;
    std::free(error);
    return failed("the X display refused to give its pixels (X error " + std::to_string(code) + ")");
  }
  if (!reply) {
    if (auto kind = watchdog.fired()) return ended(*kind, *display);
    return failed("the X display closed the connection");
  }
  ScreenImage image;
  image.rect = clipped;
  auto converted =
      to_rgb(xcb_get_image_data(reply.get()), static_cast<std::size_t>(xcb_get_image_data_length(reply.get())), setup,
             *format, *visual, image);
  if (!converted) return std::unexpected(converted.error());
  return image;
}

}  // namespace corvane::platform
