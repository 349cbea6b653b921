/*
 * Turns address text into SocketAddress values and back, and tells loopback addresses from others,
 * without looking up names. Parsing tries the IPv4 form, then the IPv6 form, each with a fresh
 * AddressReader whose position advances over what matches; a form is accepted only if the reader
 * ends exactly at the end of the text. gRPC peer texts lose their scheme and percent-encoding
 * first and then take the same path. Octets are kept in network order, high byte first, and the
 * formatter rebuilds the eight 16-bit IPv6 groups from them.
 */
#include "server/socket_address.h"

#include <cctype>
#include <optional>

#include "wrapper/util/hex.h"

namespace corvane {
namespace {

// A backtracking reader: every read_* either consumes what it matched or leaves the position alone.
class AddressReader {
 public:
  explicit AddressReader(std::string_view text) : text_(text) {}

  bool at_end() const { return position_ == text_.size(); }

  bool read_char(char expected) {
    if (position_ < text_.size() && text_[position_] == expected) {
      ++position_;
      return true;
    }
    return false;
  }

  // Digits in `radix`; at least one, at most `max_digits` (0: no limit); the value must not
  // exceed `max_value`. Without `allow_zero_prefix`, "0" may stand alone but not lead.
  std::optional<std::uint64_t> read_number(unsigned radix, std::size_t max_digits, std::uint64_t max_value,
                                           bool allow_zero_prefix) {
    const std::size_t start = position_;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (position_ < text_.size()) {
      const int digit = digit_value(text_[position_], radix);
      if (digit < 0) break;
      // This cannot wrap: the value is checked after each digit, and even the largest limit passed
      // here, 0xFFFFFFFF, times the radix plus a digit fits in 64 bits.
      value = value * radix + static_cast<unsigned>(digit);
      ++digits;
      ++position_;
      // A digit too many fails the whole read instead of ending the number: with a limit of four,
      // "12345" is refused, not read as 1234 with a 5 left over.
      if ((max_digits != 0 && digits > max_digits) || value > max_value) {
        position_ = start;
        return std::nullopt;
      }
    }
    if (digits == 0 || (!allow_zero_prefix && digits > 1 && text_[start] == '0')) {
      position_ = start;
      return std::nullopt;
    }
    return value;
  }

  std::optional<std::array<std::uint8_t, 4>> read_ipv4() {
    const std::size_t start = position_;
    std::array<std::uint8_t, 4> octets{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0 && !read_char('.')) {
        position_ = start;
        return std::nullopt;
      }
      const auto part = read_number(10, 3, 255, false);
      if (!part) {
        position_ = start;
        return std::nullopt;
      }
      octets[i] = static_cast<std::uint8_t>(*part);
    }
    return octets;
  }

  std::optional<std::array<std::uint16_t, 8>> read_ipv6() {
    const std::size_t start = position_;
    std::array<std::uint16_t, 8> head{};
    const auto [head_size, head_ipv4] = read_groups(head.data(), 8);
    if (head_size == 8) return head;
    // A dotted IPv4 part may only end the address, never precede "::".
    if (head_ipv4 || !read_char(':') || !read_char(':')) {
      position_ = start;
      return std::nullopt;
    }
    // "::" stands for at least one zero group.
    std::array<std::uint16_t, 7> tail{};
    // For "1::2" head_size is 1, so the tail may hold up to 6 groups; it reads one, which goes to
    // head[7], and the groups between stay zero. After seven head groups the limit is 0, and "::"
    // is the single last group.
    const std::size_t limit = 8 - (head_size + 1);
    const auto [tail_size, tail_ipv4] = read_groups(tail.data(), limit);
    static_cast<void>(tail_ipv4);
    for (std::size_t i = 0; i < tail_size; ++i) head[8 - tail_size + i] = tail[i];
    return head;
  }

 private:
  static int digit_value(char c, unsigned radix) {
    int value = -1;
    if (c >= '0' && c <= '9')
      value = c - '0';
    else if (c >= 'a' && c <= 'f')
      value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      value = c - 'A' + 10;
    // With radix 10 the letters give -1 as well, so they end a decimal number just as punctuation
    // does.
    return value >= 0 && static_cast<unsigned>(value) < radix ? value : -1;
  }

  // Up to `limit` colon-separated groups; a dotted IPv4 part may fill the last two. Returns how many
  // groups were read and whether an IPv4 part ended them.
  std::pair<std::size_t, bool> read_groups(std::uint16_t* groups, std::size_t limit) {
    for (std::size_t i = 0; i < limit; ++i) {
      const std::size_t start = position_;
      if (i + 1 < limit) {
        if (i == 0 || read_char(':')) {
          if (const auto ipv4 = read_ipv4()) {
            groups[i] = static_cast<std::uint16_t>(((*ipv4)[0] << 8) | (*ipv4)[1]);
            groups[i + 1] = static_cast<std::uint16_t>(((*ipv4)[2] << 8) | (*ipv4)[3]);
            return {i + 2, true};
          }
        }
        // read_ipv4 gives back only its own characters; this also gives back the colon before
        // them, which the hex attempt reads again.
        position_ = start;
      }
      if (i > 0 && !read_char(':')) {
        position_ = start;
        return {i, false};
      }
      const auto group = read_number(16, 4, 0xFFFF, true);
      if (!group) {
        // Gives back the colon read before the missing group, so that read_ipv6 still finds both
        // colons of "::".
        position_ = start;
        return {i, false};
      }
      groups[i] = static_cast<std::uint16_t>(*group);
    }
    return {limit, false};
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

std::optional<SocketAddress> parse_ipv4_socket_address(std::string_view text) {
  AddressReader reader(text);
  const auto octets = reader.read_ipv4();
  if (!octets || !reader.read_char(':')) return std::nullopt;
  const auto port = reader.read_number(10, 0, 0xFFFF, true);
  if (!port || !reader.at_end()) return std::nullopt;
  SocketAddress address;
  address.family = SocketAddress::Family::IPv4;
  for (std::size_t i = 0; i < 4; ++i) address.octets[i] = (*octets)[i];
  address.port = static_cast<std::uint16_t>(*port);
  return address;
}

std::optional<SocketAddress> parse_ipv6_socket_address(std::string_view text) {
  AddressReader reader(text);
  if (!reader.read_char('[')) return std::nullopt;
  const auto groups = reader.read_ipv6();
  if (!groups) return std::nullopt;
  // A missing scope and "%0" both give 0, and to_text writes neither.
  std::uint32_t scope_id = 0;
  if (reader.read_char('%')) {
    const auto scope = reader.read_number(10, 0, 0xFFFFFFFFu, true);
    if (!scope) return std::nullopt;
    scope_id = static_cast<std::uint32_t>(*scope);
  }
  if (!reader.read_char(']') || !reader.read_char(':')) return std::nullopt;
  const auto port = reader.read_number(10, 0, 0xFFFF, true);
  if (!port || !reader.at_end()) return std::nullopt;
  SocketAddress address;
  address.family = SocketAddress::Family::IPv6;
  for (std::size_t i = 0; i < 8; ++i) {
    address.octets[2 * i] = static_cast<std::uint8_t>((*groups)[i] >> 8);
    address.octets[2 * i + 1] = static_cast<std::uint8_t>((*groups)[i] & 0xFF);
  }
  address.scope_id = scope_id;
  address.port = static_cast<std::uint16_t>(*port);
  return address;
}

std::string ipv4_text(const std::uint8_t* octets) {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
         std::to_string(octets[3]);
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& octets) {
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>((octets[2 * i] << 8) | octets[2 * i + 1]);
  }
  const bool first_five_zero = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0;
  if (first_five_zero && groups[5] == 0 && groups[6] == 0 && groups[7] == 0) return "::";
  if (first_five_zero && groups[5] == 0 && groups[6] == 0 && groups[7] == 1) return "::1";
  // The last four octets hold the IPv4 address, hence the offset of 12.
  if (first_five_zero && groups[5] == 0xFFFF) return "::ffff:" + ipv4_text(octets.data() + 12);

  // The first longest run of two or more zero groups becomes "::".
  std::size_t best_start = 8;
  std::size_t best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Strictly greater, so the first of two equal runs wins: in the groups 1,0,0,2,0,0,3,4 the run
    // at index 1 is kept and the one at 4 is written out.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  // The loop below never reaches index 8, so a lone zero group is written like the others.
  if (best_length < 2) best_start = 8;

  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      // The loop's own increment makes the last step: a run of two at index 1 moves i to 2 here
      // and to 3 for the next group. The length is at least 2 whenever this branch runs.
      i += best_length - 1;
      continue;
    }
    // No separator goes at the start or right after "::", which already ends in a colon.
    if (!text.empty() && text.back() != ':') text += ':';
    append_hex(text, groups[i]);
  }
  return text;
}

}  // namespace

std::string display(const InvalidSocketAddress&) { return "invalid socket address syntax"; }

std::expected<SocketAddress, InvalidSocketAddress> parse_socket_address(std::string_view text) {
  // The order does not affect the result: an IPv4 text starts with a digit and an IPv6 text with
  // '[', so at most one of the two can match.
  if (auto address = parse_ipv4_socket_address(text)) return *address;
  if (auto address = parse_ipv6_socket_address(text)) return *address;
  return std::unexpected(InvalidSocketAddress{});
}

std::string to_text(const SocketAddress& address) {
  const std::string port = std::to_string(address.port);
  if (address.family == SocketAddress::Family::IPv4) return ipv4_text(address.octets.data()) + ":" + port;
  std::string text = "[" + ipv6_text(address.octets);
  if (address.scope_id != 0) text += "%" + std::to_string(address.scope_id);
  return text + "]:" + port;
}

bool is_loopback(const SocketAddress& address) {
  const auto& octets = address.octets;
  if (address.family == SocketAddress::Family::IPv4) return octets[0] == 127;
  bool leading_zeros = true;
  for (std::size_t i = 0; i < 10; ++i) leading_zeros = leading_zeros && octets[i] == 0;
  if (leading_zeros && octets[10] == 0xff && octets[11] == 0xff) return octets[12] == 127;
  if (!leading_zeros || octets[10] != 0 || octets[11] != 0) return false;
  return octets[12] == 0 && octets[13] == 0 && octets[14] == 0 && octets[15] == 1;
}

std::optional<SocketAddress> parse_grpc_peer(std::string_view peer) {
  for (const std::string_view scheme : {std::string_view("ipv4:"), std::string_view("ipv6:")}) {
    if (!peer.starts_with(scheme)) continue;
    // gRPC writes the peer as a URI, so brackets and '%' may come percent-encoded.
    std::string decoded;
    const std::string_view rest = peer.substr(scheme.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // A '%' without two hex digits after it is copied as it stands, so the scope in
      // "[fe80::1%2]:80" survives. The casts keep negative char values away from isxdigit, for
      // which they are undefined.
      if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
        // "%5B::1%5D:54321" becomes "[::1]:54321". Both characters are known to be hex digits, so
        // stoi does not throw.
        decoded.push_back(static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        decoded.push_back(rest[i]);
      }
    }
    auto parsed = parse_socket_address(decoded);
    if (!parsed) return std::nullopt;
    // The scheme must agree with the address that was parsed: "ipv4:[::1]:80" gives nothing.
    if ((parsed->family == SocketAddress::Family::IPv4) != (scheme == "ipv4:")) return std::nullopt;
    return *parsed;
  }
  return std::nullopt;
}

}  // namespace corvane
