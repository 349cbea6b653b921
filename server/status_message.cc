/*
 * Fits status messages into the wire limit by counting what each byte costs once gRPC has
 * percent-encoded it, and builds the refusal for a busy server.
 */
#include "server/status_message.h"

#include <string_view>

#include "server/status_texts.h"

namespace corvane {
namespace {

std::size_t wire_bytes(unsigned char byte) { return byte >= 0x20 && byte <= 0x7e && byte != '%' ? 1 : 3; }

}  // namespace

std::string bounded_status_message(std::string message) {
  std::size_t total = 0;
  for (const char c : message) total += wire_bytes(static_cast<unsigned char>(c));
  if (total <= kMaxStatusMessageWireBytes) return message;
  static constexpr std::string_view kEllipsis = "\u2026";
  // The ellipsis is three UTF-8 bytes, nine on the wire, which leaves 4087 for the text.
  const std::size_t room = kMaxStatusMessageWireBytes - 3 * kEllipsis.size();
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < message.size() && used + wire_bytes(static_cast<unsigned char>(message[end])) <= room) {
    used += wire_bytes(static_cast<unsigned char>(message[end]));
    ++end;
  }
  // Back to the start of a UTF-8 sequence, so that no character is cut in half.
  while (end > 0 && end < message.size() && (static_cast<unsigned char>(message[end]) & 0xc0) == 0x80) --end;
  // For "aa" and 700 two-byte characters the count stops at byte 1363, inside a character;
  // stepping back to 1362 keeps 680 of them whole.
  message.resize(end);
  message += kEllipsis;
  return message;
}

grpc::Status bounded_status(const grpc::Status& status) {
  return grpc::Status(status.error_code(), bounded_status_message(status.error_message()), status.error_details());
}

grpc::Status too_busy_status(const std::string& why) {
  return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, std::string(kServerTooBusy) + ": " + why + kTryAgainLater);
}

}  // namespace corvane
