// Request decoding: protobuf wire bytes into a generated message, driven by the message's descriptor.
//
// decode_message walks the bytes with the wire rules of proto3 and fills the message through
// reflection: fields in any order, unknown fields of every wire type skipped (groups included), the
// last value of a singular field wins, occurrences of a nested message merge, repeated fields
// append (numeric ones packed or not), a proto3 `optional` field keeps its presence even at 0.
// Unlike protobuf's own parser it is strict in the ways clients of this service rely on: a known
// field with the wrong wire type is an error, not an unknown field; strings must be UTF-8; a
// varint longer than ten bytes or above 64 bits is an error; nesting (messages and skipped groups)
// stops at 100 levels. Lengths are checked against the whole input first and against the enclosing
// message afterwards, which decides between "buffer underflow" and "delimited length exceeded".
//
// A failure is a DecodeError: the cause and the chain of fields it happened in, innermost first.
// A failure in a field key, or while skipping an unknown field, names only the enclosing known
// fields. display() renders the error as the status text the gRPC layer sends.
//
// Thread safety: decode_message touches only its arguments; concurrent calls on different messages
// are safe.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace corvane {

// Wire types as the decoder's error texts name them.
enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

enum class DecodeFailure {
  InvalidVarint,            // cut off, longer than ten bytes, or above 64 bits
  InvalidWireTypeValue,     // wire type 6 or 7; `value` holds it
  InvalidKeyValue,          // key above 32 bits; `value` holds it
  InvalidTagValue,          // field number 0
  WrongWireType,            // known field; `received` and `expected`
  BufferUnderflow,          // a length or fixed width past the end of the input
  DelimitedLengthExceeded,  // a nested record ran past its enclosing message
  UnexpectedEndGroupTag,    // end of group without its start
  RecursionLimitReached,    // more than 100 levels
  InvalidUtf8,              // a string field that is not UTF-8
};

struct FieldLocation {
  std::string message;  // the message's own name, e.g. "DoActionRequest"
  std::string field;    // the field's name, e.g. "action"
};

struct DecodeError {
  DecodeFailure failure = DecodeFailure::InvalidVarint;
  std::uint64_t value = 0;
  WireType received = WireType::Varint;
  WireType expected = WireType::Varint;
  std::vector<FieldLocation> location;  // innermost first
};

// "failed to decode Protobuf message: " + "Message.field: " per level + the cause's text.
std::string display(const DecodeError& error);

// Replaces the contents of `message` with the decoded bytes. On failure `message` holds whatever was
// decoded before the failure and must not be used.
std::expected<void, DecodeError> decode_message(std::span<const std::uint8_t> bytes,
                                                google::protobuf::Message& message);

}  // namespace corvane
