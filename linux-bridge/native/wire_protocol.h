// The private wire between the native bridge library and the Java agent.
//
// Transport: one Unix stream socket per JVM, SOCKET_DIR/<pid>, where SOCKET_DIR
// is $XDG_RUNTIME_DIR/corvane-bridge/ (XDG_RUNTIME_DIR absolute) or else
// /tmp/corvane-bridge-<euid>/. Both ends check the directory (a real directory,
// owned by the user, mode without group/other bits) and each other's uid.
//
// Framing: every message is a frame: a u32 body length, then the body. All
// integers are little-endian; a body is at most 16 MiB. Types in the bodies:
//   u8, i32, u32, i64     fixed width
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
//   op  name               arguments                      results
//    1  LIST_WINDOWS       -                              u32 n, n x (u32 window id, str title)
//    2  IS_WINDOW          u32 window id                  u8 showing
//    3  WINDOW_ROOT        u32 window id                  handle of the window's context
//    4  WINDOW_OF_CONTEXT  handle                         u32 window id of the nearest window that is
//                                                         or holds it (0: none, or not showing)
//    5  CONTEXT_INFO       handle                         str name, description, role, role_en_US,
//                                                         states, states_en_US; i32 indexInParent,
//                                                         childrenCount, x, y, width, height;
//                                                         u32 interface bits (as accessibleInterfaces)
//    6  CHILD              handle, i32 index              handle of the child's context
//    7  SAME_OBJECT        handle, handle                 u8 same
//   19  SAME_OBJECTS       u32 n, n x (handle, handle)    u32 n, n x u8 same (SAME_OBJECT for each pair)
//    8  RELEASE            handle (sent with id 0)        -
//    9  VERSION            -                              str JVM version, str agent class version,
//                                                         str agent library version
//   10  TEXT_INFO          handle, i32 x, i32 y           i32 charCount, caretIndex, indexAtPoint
//   11  TEXT_RANGE         handle, i32 start, i32 end     str the characters start..end (inclusive)
//   12  ACTIONS            handle                         u32 n, n x str action name
//   13  DO_ACTIONS         handle, u32 n, n x str name    - ; a failure carries i32 failure index
//   14  SUBSCRIBE          u32 event mask                 -
//   15  LIVE_COUNT         -                              i64 live handles of the JVM
//   16  WINDOW_TITLE       u32 window id                  str title
//   17  LISTENER_COUNT     -                              i64 property-change listeners the agent
//                                                         keeps on the JVM's contexts
//   18  SUBTREE            handle, i32 first, i32 count,  u32 n, n x (handle parent, i32 index, handle child
//                          i32 max children, i32 max      (0: none), u8 has info, then when it has: the
//                          nodes                          results of CONTEXT_INFO for the child)
//       The children first..count-1 of the handle and, below each child, min(its childrenCount,
//       max children) children of its own, depth first: a node's children together, then the
//       first child's subtree, then the next child's. Stops once max nodes children are written
//       (also inside a list of children), or the answer has grown beyond 4 MiB. Every child
//       handle is fresh and owned by the connection, as CHILD's; read in one event-thread hop.
//   30  RELEASE_MANY       u32 n, n x handle (sent with   -   RELEASE of each handle, in one go; a
//                          id 0)                              handle that is not live (unknown, or
//                                                             released already) is passed over, as
//                                                             RELEASE passes it
//   31  SUBTREES           i32 max children, i32 max      as SUBTREE
//                          nodes, u32 n, n x (handle,
//                          i32 count)
//       The children 0..count-1 of each handle in turn, each with its subtree as SUBTREE reads
//       it, the next handle's once the one before is whole; the same limits (a cut answer may end
//       inside any handle's list). Fails when a handle is unknown or a count negative.
//   40  SET_TEXT           handle, str text               -   (the editable text's setTextContents)
//   41  REQUEST_FOCUS      handle                         -   (fails when the element is not focusable)
//   42  SELECTION_CHANGE   handle, u8 change, i32 index   -   change: 1 add child, 2 remove child,
//                                                             3 clear, 4 select all (index unused)
//   43  SELECTION_COUNT    handle                         i32 number of selected children
//   44  SELECTION_CHILD    handle, i32 n                  handle of the n-th selected child
//   45  CHILD_SELECTED     handle, i32 index              u8 selected
//   46  VALUES             handle                         str current, str minimum, str maximum
//                                                         (decimal texts; "" for none)
//   47  TABLE_INFO         handle, u8 which               handle caption (0: none), handle summary
//                                                         (0: none), i32 rows, i32 columns, handle
//                                                         context, handle table; which: 0 the table,
//                                                         1 its row header, 2 its column header
//   48  TABLE_CELL         table handle, i32 row,         handle cell context, i32 index, row,
//                          i32 column                     column, row extent, column extent; u8 selected
//   49  CLOSE_WINDOW       u32 window id                  -   (posts the window-closing event)
//   50  POST_KEYS          u32 window id, u32 n,          -   (each stroke: pressed, typed when
//                          n x (i32 virtual key,              the character is not 0, released,
//                          i32 modifiers, u16 character)      to the window's focus owner)
//   51  CONTEXT_AT         handle, i32 x, i32 y           handle of the deepest context below the
//                                                         given one whose component holds the
//                                                         screen point (fails when it does not)
//   52  FOCUS_OWNER        u32 window id                  handle of the context of the window's
//                                                         focus owner (fails when it has none)
//   60  CLICK              u32 window id, i32 x, i32 y,   -   (a click at the screen point, posted
//                          u8 button, u8 count,               to the event queue as the toolkit
//                          i32 modifiers                      posts a real one: the pointer's move,
//                                                             then per click press, release, click;
//                                                             fails for a point outside the window)
//       Buttons: 1 left, 2 middle, 3 right; count 1 to 3; modifier bits as for POST_KEYS.
//   53  PARENT             handle                         handle of its accessible parent (fails
//                                                         for a window, which has none)
// Virtual keys are Windows virtual-key codes; modifier bits: 1 Shift, 2 Ctrl, 4 Alt, 8 Meta. A
// table handle (47's last) names the table object, not a context: only TABLE_CELL and RELEASE
// take it.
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
// Kind k is subscribed by bit 1 << (k - 1) of the mask. Every handle of an event
// is fresh and owned by the receiving connection, which releases it.
//
// The agent keeps one property-change listener per context while any handle to
// it lives; transient children (table cells, tree rows, list items, table
// header entries) are not listened to: their table, tree or list reports their
// changes (visible data, selection, active descendant, table model).
//
// Handles die with the connection that received them. Requests that read Swing
// state run on the AWT event thread; the agent answers failure when one has not
// finished within 5 seconds, and answers success for an action still running
// after 300 ms (its handler may be running a modal dialog's loop); requests 40, 41, 42, 49, 50
// and 60 are actions in this sense.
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

namespace corvane::linux_bridge::wire {

inline constexpr std::uint32_t kMagic = 0x52425643;  // "CVBR"
inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::uint32_t kMaxFrame = 16u << 20;
inline constexpr std::uint32_t kNullString = 0xFFFFFFFFu;

enum class Opcode : std::uint8_t {
  kListWindows = 1,
  kIsWindow = 2,
  kWindowRoot = 3,
  kWindowOfContext = 4,
  kContextInfo = 5,
  kChild = 6,
  kSameObject = 7,
  kRelease = 8,
  kVersion = 9,
  kTextInfo = 10,
  kTextRange = 11,
  kActions = 12,
  kDoActions = 13,
  kSubscribe = 14,
  kLiveCount = 15,
  kWindowTitle = 16,
  kListenerCount = 17,
  kSubtree = 18,
  kSameObjects = 19,
  kReleaseMany = 30,
  kSubtrees = 31,
  kSetText = 40,
  kRequestFocus = 41,
  kSelectionChange = 42,
  kSelectionCount = 43,
  kSelectionChild = 44,
  kChildSelected = 45,
  kValues = 46,
  kTableInfo = 47,
  kTableCell = 48,
  kCloseWindow = 49,
  kPostKeys = 50,
  kContextAt = 51,
  kFocusOwner = 52,
  kClick = 60,
  kParent = 53,
};

enum class SelectionChange : std::uint8_t { kAdd = 1, kRemove = 2, kClear = 3, kSelectAll = 4 };
enum class TablePart : std::uint8_t { kTable = 0, kRowHeader = 1, kColumnHeader = 2 };

enum class EventKind : std::uint8_t {
  kName = 1,
  kDescription = 2,
  kState = 3,
  kText = 4,
  kChild = 5,
  kVisibleData = 6,
  kSelection = 7,
  kActiveDescendant = 8,
  kTableModel = 9,
  kValue = 10,
};

inline constexpr std::uint32_t mask_bit(EventKind kind) { return 1u << (static_cast<unsigned>(kind) - 1); }

inline constexpr std::uint8_t kStatusFailure = 0;
inline constexpr std::uint8_t kStatusSuccess = 1;
inline constexpr std::uint8_t kStatusTimedOut = 2;

// Builds one frame: the length prefix is filled in by finish().
class FrameWriter {
 public:
  FrameWriter() { bytes_.resize(4); }

  FrameWriter& u8(std::uint8_t value) {
    bytes_.push_back(static_cast<std::byte>(value));
    return *this;
  }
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
