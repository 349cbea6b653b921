// The private wire between the native bridge library and the Java agent.
//
// Transport: one Unix stream socket per JVM, SOCKET_DIR/<pid>, where SOCKET_DIR
// is $XDG_RUNTIME_DIR/corvane-bridge/ (XDG_RUNTIME_DIR absolute) or else
// /tmp/corvane-bridge-<euid>/. Both ends check the directory (a real directory,
// owned by the user, mode without group/other bits) and each other's uid.
//
// Framing: every message is a frame: a u32 body length, then the body. All
// integers are little-endian; a body is at most 16 MiB. Types in the bodies:
//   u8, u16, i32, u32, i64  fixed width
//   str                   u32 count of UTF-16 code units, then the units;
//                         the count 0xFFFFFFFF stands for a null string
//   handle                i64, a reference the agent handed out (never 0)
//
// Greeting (versioned first message). The library's first frame is
//   u32 magic "CVBR" (0x52425643), u32 protocol version (2).
// The agent answers with a frame shaped like a response whose id is the magic
// and whose status is 0:
//   u32 magic, u8 0, u32 version it speaks (0: unsupported, then it closes),
//   str JVM version, str agent version, str the X display the JVM draws on
//   (its DISPLAY variable as the JVM started with it; null when unset).
// Version 2 added the display name, the listener count and the visible-data,
// selection, active-descendant, table-model and value events.
//
// Requests (library -> agent):  u32 request id, u8 opcode, arguments.
// Responses (agent -> library): u32 request id, u8 status (1 success, 0 failure,
// 2 timed out: the application's event thread did not serve the read before the
// agent's deadline), results (success only, except where noted). Request id 0 asks for no response.
// Responses may arrive in any order; the library matches them by id.
//
// The opcodes, each request's arguments and results, the statuses and the
// event kinds are in one table, linux-bridge/wire_table.txt. The build
// generates from it wire_codes.h (included here), wire_requests.h (a writer per
// request, the only way the library builds one) and the agent's WireCodes and
// WireRequest (a record per request and the one decoder), so the two halves
// agree on every code and argument layout by construction. The agent ends a
// connection whose request does not match its layout (too short, too long, or
// an array count out of bounds).
//
// Window ids are stable per window and never reused within a JVM; the library
// forms window handles as pid << 32 | window id.
//
// Events (agent -> library), sent only for kinds the connection subscribed to:
// u32 0, u8 kind, handle event object, handle source (0 if none), then
//   1 NAME, 2 DESCRIPTION, 3 STATE:  str old, str new (states as en_US text)
//   4 TEXT:                          nothing
//   5 CHILD:                         handle old child, handle new child (0 if none)
//   6 VISIBLE_DATA, 7 SELECTION:     nothing
//   8 ACTIVE_DESCENDANT:             handle old, handle new (0 if none)
//   9 TABLE_MODEL:                   str old, str new ("update rows 2-2 columns 0-3";
//                                    insert, update or delete)
//  10 VALUE:                         str old, str new (the numbers as text)
//  11 FOCUS_GAINED, 12 MOUSE_CLICKED: nothing (the user's own input: the source
//                                    gained the focus, was clicked)
//  13 CARET:                         i32 old, i32 new (caret positions)
//  14 KEY_PRESSED:                   i32 Windows virtual-key code (0x0D Enter,
//                                    0x1B Escape, 0x09 Tab: no other key), i32
//                                    modifier bits as a key stroke's (the source
//                                    had the keyboard focus)
// Kind k is subscribed by bit 1 << (k - 1) of the mask. Every handle of an event
// is fresh and owned by the receiving connection, which releases it.
//
// The agent keeps one property-change listener per context while any handle to
// it lives; transient children (table cells, tree rows, list items, table
// header entries) are not listened to: their table, tree or list reports their
// changes (visible data, selection, active descendant, table model).
//
// Handles die with the connection that received them. Requests that read Swing
// state run on the AWT event thread; the agent answers status 2 (timed out) when
// one has not finished within 5 seconds, so that the library tells a busy event
// thread from an element that is gone, and answers success for an action still
// running after 300 ms (its handler may be running a modal dialog's loop): the
// table's `action` requests.
#ifndef CORVANE_LINUX_BRIDGE_NATIVE_WIRE_PROTOCOL_H_
#define CORVANE_LINUX_BRIDGE_NATIVE_WIRE_PROTOCOL_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "linux-bridge/native/wire_codes.h"

namespace corvane::linux_bridge::wire {

inline constexpr std::uint32_t kNullString = 0xFFFFFFFFu;

inline constexpr std::uint32_t mask_bit(EventKind kind) { return 1u << (static_cast<unsigned>(kind) - 1); }

// Builds one frame: the length prefix is filled in by finish().
class FrameWriter {
 public:
  FrameWriter() { bytes_.resize(4); }

  FrameWriter& u8(std::uint8_t value) {
    bytes_.push_back(static_cast<std::byte>(value));
    return *this;
  }
  FrameWriter& u16(std::uint16_t value) { return raw(value); }
  FrameWriter& u32(std::uint32_t value) { return raw(value); }
  FrameWriter& i32(std::int32_t value) { return raw(value); }
  FrameWriter& i64(std::int64_t value) { return raw(value); }
  // A NUL-terminated UTF-16 string, or null.
  FrameWriter& str(const char16_t* text) {
    if (text == nullptr) return u32(kNullString);
    std::size_t n = 0;
    while (text[n] != u'\0') ++n;
    return str(std::u16string_view(text, n));
  }
  FrameWriter& str(std::u16string_view text) {
    u32(static_cast<std::uint32_t>(text.size()));
    for (char16_t unit : text) raw(static_cast<std::uint16_t>(unit));
    return *this;
  }

  // The finished frame; the writer is left empty.
  std::vector<std::byte> finish() {
    std::uint32_t body = static_cast<std::uint32_t>(bytes_.size() - 4);
    std::memcpy(bytes_.data(), &body, 4);
    return std::move(bytes_);
  }

 private:
  template <class T>
  FrameWriter& raw(T value) {
    static_assert(std::endian::native == std::endian::little, "the wire is little-endian");
    std::size_t at = bytes_.size();
    bytes_.resize(at + sizeof(T));
    std::memcpy(bytes_.data() + at, &value, sizeof(T));
    return *this;
  }

  std::vector<std::byte> bytes_;
};

// Reads a frame body. Every read past the end sets the failed flag and yields
// zero or an empty string, so a decoder checks ok() once at the end.
class FrameReader {
 public:
  explicit FrameReader(std::span<const std::byte> body) : body_(body) {}

  std::uint8_t u8() { return raw<std::uint8_t>(); }
  std::uint32_t u32() { return raw<std::uint32_t>(); }
  std::int32_t i32() { return raw<std::int32_t>(); }
  std::int64_t i64() { return raw<std::int64_t>(); }
  // nullopt for the null string (and after a failure).
  std::optional<std::u16string> str() {
    std::uint32_t n = u32();
    if (failed_ || n == kNullString) return std::nullopt;
    if (n > (body_.size() - at_) / 2) {
      failed_ = true;
      return std::nullopt;
    }
    std::u16string text(n, u'\0');
    std::memcpy(text.data(), body_.data() + at_, std::size_t{n} * 2);
    at_ += std::size_t{n} * 2;
    return text;
  }
  std::u16string str_or_empty() { return str().value_or(std::u16string()); }

  bool ok() const { return !failed_; }

 private:
  template <class T>
  T raw() {
    T value{};
    if (failed_ || body_.size() - at_ < sizeof(T)) {
      failed_ = true;
      return value;
    }
    std::memcpy(&value, body_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }

  std::span<const std::byte> body_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace corvane::linux_bridge::wire

#endif  // CORVANE_LINUX_BRIDGE_NATIVE_WIRE_PROTOCOL_H_
