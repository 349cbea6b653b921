#include "server/request_decoder.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstring>
#include <string_view>

#include "wrapper/util/utf8.h"

namespace corvane {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::internal::WireFormatLite;

// Fields of the top-level message start with this budget and each nested message or skipped group
// takes one. A chain of 100 nested messages is accepted and the 101st is refused, which bounds the
// use of the call stack.
constexpr int kRecursionLimit = 100;

std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  return "?";
}

// Every cause's text, in one place.
std::string cause_text(const DecodeError& error) {
  switch (error.failure) {
    case DecodeFailure::InvalidVarint:
      return "invalid varint";
    case DecodeFailure::InvalidWireTypeValue:
      return "invalid wire type value: " + std::to_string(error.value);
    case DecodeFailure::InvalidKeyValue:
      return "invalid key value: " + std::to_string(error.value);
    case DecodeFailure::InvalidTagValue:
      return "invalid tag value: 0";
    case DecodeFailure::WrongWireType:
      return "invalid wire type: " + std::string(wire_type_name(error.received)) + " (expected " +
             std::string(wire_type_name(error.expected)) + ")";
    case DecodeFailure::BufferUnderflow:
      return "buffer underflow";
    case DecodeFailure::DelimitedLengthExceeded:
      return "delimited length exceeded";
    case DecodeFailure::UnexpectedEndGroupTag:
      return "unexpected end group tag";
    case DecodeFailure::RecursionLimitReached:
      return "recursion limit reached";
    case DecodeFailure::InvalidUtf8:
      return "invalid string value: data is not UTF-8 encoded";
  }
  return "";
}

// Leaves the location empty, since merge_field fills it in as the error travels outward. The value
// matters only to the two causes whose text prints it.
std::unexpected<DecodeError> fail(DecodeFailure failure, std::uint64_t value = 0) {
  DecodeError error;
  error.failure = failure;
  error.value = value;
  return std::unexpected(std::move(error));
}

// A decoded field key: the low three bits are the wire type and the rest is the field number. For
// example, 18 (0x12) is field 2 with wire type 2, length-delimited.
struct Key {
  std::uint32_t field_number;
  WireType wire_type;
};

// One cursor over the whole input. Nested records do not get a cursor of their own: reads inside
// them may run past their end, which the enclosing loop then reports.
class WireDecoder {
 public:
  explicit WireDecoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Relies on position_ never passing the end, or the subtraction would wrap. Every advance is
  // therefore preceded by a check against this count.
  std::size_t remaining() const { return bytes_.size() - position_; }

  // Whole fields until the input ends; used for the top-level message.
  std::expected<void, DecodeError> merge_fields_to_end(Message& message) {
    // Each round consumes at least the key's byte, so the loop ends. Empty input is valid and sets
    // nothing.
    while (remaining() > 0) {
      auto key = decode_key();
      if (!key) return std::unexpected(std::move(key.error()));
      auto merged = merge_field(message, *key, kRecursionLimit);
      if (!merged) return merged;
    }
    return {};
  }

 private:
  // Ten bytes at most; the tenth may only carry the 64th bit.
  std::expected<std::uint64_t, DecodeError> decode_varint() {
    // Seven bits per byte, lowest group first: 0x96 0x01 gives 22 + (1 << 7) = 150. Input that
    // ends in the middle of a varint and a tenth byte that still asks for more both leave the loop
    // and fail the same way.
    std::uint64_t value = 0;
    const std::size_t available = remaining() < 10 ? remaining() : 10;
    for (std::size_t count = 0; count < available; ++count) {
      const std::uint8_t byte = bytes_[position_++];
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * count);
      if (byte < 0x80) {
        // At count 9 the shift is 63, so a larger byte would lose bits without notice.
        if (count == 9 && byte >= 0x02) return fail(DecodeFailure::InvalidVarint);
        return value;
      }
    }
    return fail(DecodeFailure::InvalidVarint);
  }

  std::expected<Key, DecodeError> decode_key() {
    auto key = decode_varint();
    if (!key) return std::unexpected(std::move(key.error()));
    // The order of these checks decides which error is reported when several apply. The 32-bit
    // limit also keeps the field number below 2^29, so the later cast to int for the descriptor
    // lookup cannot overflow.
    if (*key > 0xFFFFFFFFull) return fail(DecodeFailure::InvalidKeyValue, *key);
    const std::uint64_t wire_type = *key & 0x7;
    if (wire_type > 5) return fail(DecodeFailure::InvalidWireTypeValue, wire_type);
    const auto field_number = static_cast<std::uint32_t>(*key >> 3);
    if (field_number == 0) return fail(DecodeFailure::InvalidTagValue);
    return Key{field_number, static_cast<WireType>(wire_type)};
  }

  static std::expected<void, DecodeError> check_wire_type(WireType expected, WireType received) {
    if (expected == received) return {};
    DecodeError error;
    error.failure = DecodeFailure::WrongWireType;
    error.received = received;
    error.expected = expected;
    return std::unexpected(std::move(error));
  }

  // A length prefix, checked against the whole remaining input.
  std::expected<std::size_t, DecodeError> decode_length() {
    auto length = decode_varint();
    if (!length) return std::unexpected(std::move(length.error()));
    // Compared while still 64 bits wide, so the cast to size_t below cannot cut the length short.
    // A length that passes the end of the enclosing record but not of the input is accepted here
    // and caught by merge_record.
    if (*length > remaining()) return fail(DecodeFailure::BufferUnderflow);
    return static_cast<std::size_t>(*length);
  }

  // The result is a view into the input, not a copy. The wire type is checked before the length is
  // read, so a mismatch consumes nothing.
  std::expected<std::span<const std::uint8_t>, DecodeError> decode_bytes(WireType wire_type) {
    auto checked = check_wire_type(WireType::LengthDelimited, wire_type);
    if (!checked) return std::unexpected(std::move(checked.error()));
    auto length = decode_length();
    if (!length) return std::unexpected(std::move(length.error()));
    const auto bytes = bytes_.subspan(position_, *length);
    position_ += *length;
    return bytes;
  }

  std::expected<std::uint64_t, DecodeError> decode_fixed(std::size_t width) {
    if (remaining() < width) return fail(DecodeFailure::BufferUnderflow);
    std::uint64_t value = 0;
    // Assembles the value little-endian whatever the byte order of the host: 01 02 00 00 becomes
    // 0x0201, or 513.
    for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(bytes_[position_ + i]) << (8 * i);
    position_ += width;
    return value;
  }

  // A length-delimited record decoded by `body` until its end; `body` may overrun it, which is
  // reported once the record's loop stops.
  template <class Body>
  std::expected<void, DecodeError> merge_record(Body&& body) {
    auto length = decode_length();
    if (!length) return std::unexpected(std::move(length.error()));
    // The record's end, expressed as the number of bytes left after it. With 20 bytes left and a
    // length of 5 the limit is 15: stopping at exactly 15 is a good end, while 14 means that the
    // last value ran over. A length of 0 never calls the body.
    const std::size_t limit = remaining() - *length;
    while (remaining() > limit) {
      auto step = body();
      if (!step) return step;
    }
    if (remaining() != limit) return fail(DecodeFailure::DelimitedLengthExceeded);
    return {};
  }

  std::expected<void, DecodeError> merge_nested(WireType wire_type, Message& message, int depth_budget) {
    auto checked = check_wire_type(WireType::LengthDelimited, wire_type);
    if (!checked) return checked;
    // Tested before the length is read, so a message nested too deeply is refused even when it is
    // empty.
    if (depth_budget == 0) return fail(DecodeFailure::RecursionLimitReached);
    return merge_record([&]() -> std::expected<void, DecodeError> {
      auto key = decode_key();
      if (!key) return std::unexpected(std::move(key.error()));
      return merge_field(message, *key, depth_budget - 1);
    });
  }

  std::expected<void, DecodeError> skip_field(Key key, int depth_budget) {
    if (depth_budget == 0) return fail(DecodeFailure::RecursionLimitReached);
    std::uint64_t length = 0;
    switch (key.wire_type) {
      case WireType::Varint: {
        auto value = decode_varint();
        if (!value) return std::unexpected(std::move(value.error()));
        break;
      }
      case WireType::ThirtyTwoBit:
        length = 4;
        break;
      case WireType::SixtyFourBit:
        length = 8;
        break;
      case WireType::LengthDelimited: {
        auto value = decode_varint();
        if (!value) return std::unexpected(std::move(value.error()));
        length = *value;
        break;
      }
      case WireType::StartGroup:
        for (;;) {
          auto inner = decode_key();
          if (!inner) return std::unexpected(std::move(inner.error()));
          if (inner->wire_type == WireType::EndGroup) {
            if (inner->field_number != key.field_number) return fail(DecodeFailure::UnexpectedEndGroupTag);
            break;
          }
          auto skipped = skip_field(*inner, depth_budget - 1);
          if (!skipped) return skipped;
        }
        break;
      case WireType::EndGroup:
        return fail(DecodeFailure::UnexpectedEndGroupTag);
    }
    if (length > remaining()) return fail(DecodeFailure::BufferUnderflow);
    position_ += static_cast<std::size_t>(length);
    return {};
  }

  // Stores or skips one field whose key has already been read. Unknown numbers are not an error,
  // so a newer sender can add fields.
  std::expected<void, DecodeError> merge_field(Message& message, Key key, int depth_budget) {
    const FieldDescriptor* field = message.GetDescriptor()->FindFieldByNumber(static_cast<int>(key.field_number));
    if (field == nullptr) return skip_field(key, depth_budget);
    auto merged = merge_known_field(message, *field, key.wire_type, depth_budget);
    if (!merged) {
      // Runs once per level as the error returns, so the innermost field comes first in the
      // location.
      merged.error().location.push_back(FieldLocation{message.GetDescriptor()->name(), field->name()});
    }
    return merged;
  }

  // The wire type a singular value of this field arrives with.
  static WireType scalar_wire_type(const FieldDescriptor& field) {
    switch (field.type()) {
      case FieldDescriptor::TYPE_FIXED64:
      case FieldDescriptor::TYPE_SFIXED64:
      case FieldDescriptor::TYPE_DOUBLE:
        return WireType::SixtyFourBit;
      case FieldDescriptor::TYPE_FIXED32:
      case FieldDescriptor::TYPE_SFIXED32:
      case FieldDescriptor::TYPE_FLOAT:
        return WireType::ThirtyTwoBit;
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES:
      case FieldDescriptor::TYPE_MESSAGE:
        return WireType::LengthDelimited;
      case FieldDescriptor::TYPE_GROUP:
        return WireType::StartGroup;
      default:
        return WireType::Varint;
    }
  }

  // Reads one numeric value in its own wire type and stores it (set or add).
  std::expected<void, DecodeError> merge_numeric(Message& message, const FieldDescriptor& field) {
    const Reflection& reflection = *message.GetReflection();
    const bool repeated = field.is_repeated();
    std::uint64_t raw = 0;
    if (scalar_wire_type(field) == WireType::Varint) {
      auto value = decode_varint();
      if (!value) return std::unexpected(std::move(value.error()));
      raw = *value;
    } else {
      auto value = decode_fixed(scalar_wire_type(field) == WireType::SixtyFourBit ? 8 : 4);
      if (!value) return std::unexpected(std::move(value.error()));
      raw = *value;
    }
    const auto narrow = static_cast<std::uint32_t>(raw);
    switch (field.type()) {
      case FieldDescriptor::TYPE_INT32:
      case FieldDescriptor::TYPE_SFIXED32: {
        const auto value = static_cast<std::int32_t>(narrow);
        repeated ? reflection.AddInt32(&message, &field, value) : reflection.SetInt32(&message, &field, value);
        break;
      }
      case FieldDescriptor::TYPE_SINT32: {
        const std::int32_t value = WireFormatLite::ZigZagDecode32(narrow);
        repeated ? reflection.AddInt32(&message, &field, value) : reflection.SetInt32(&message, &field, value);
        break;
      }
      case FieldDescriptor::TYPE_INT64:
      case FieldDescriptor::TYPE_SFIXED64: {
        const auto value = static_cast<std::int64_t>(raw);
        repeated ? reflection.AddInt64(&message, &field, value) : reflection.SetInt64(&message, &field, value);
        break;
      }
      case FieldDescriptor::TYPE_SINT64: {
        const std::int64_t value = WireFormatLite::ZigZagDecode64(raw);
        repeated ? reflection.AddInt64(&message, &field, value) : reflection.SetInt64(&message, &field, value);
        break;
      }
      case FieldDescriptor::TYPE_UINT32:
      case FieldDescriptor::TYPE_FIXED32:
        repeated ? reflection.AddUInt32(&message, &field, narrow) : reflection.SetUInt32(&message, &field, narrow);
        break;
      case FieldDescriptor::TYPE_UINT64:
      case FieldDescriptor::TYPE_FIXED64:
        repeated ? reflection.AddUInt64(&message, &field, raw) : reflection.SetUInt64(&message, &field, raw);
        break;
      case FieldDescriptor::TYPE_BOOL:
        repeated ? reflection.AddBool(&message, &field, raw != 0) : reflection.SetBool(&message, &field, raw != 0);
        break;
      case FieldDescriptor::TYPE_FLOAT: {
        float value = 0;
        std::memcpy(&value, &narrow, sizeof value);
        repeated ? reflection.AddFloat(&message, &field, value) : reflection.SetFloat(&message, &field, value);
        break;
      }
      case FieldDescriptor::TYPE_DOUBLE: {
        double value = 0;
        std::memcpy(&value, &raw, sizeof value);
        repeated ? reflection.AddDouble(&message, &field, value) : reflection.SetDouble(&message, &field, value);
        break;
      }
      case FieldDescriptor::TYPE_ENUM: {
        const auto value = static_cast<int>(static_cast<std::int32_t>(narrow));
        repeated ? reflection.AddEnumValue(&message, &field, value) : reflection.SetEnumValue(&message, &field, value);
        break;
      }
      default:
        break;
    }
    return {};
  }

  std::expected<void, DecodeError> merge_known_field(Message& message, const FieldDescriptor& field, WireType wire_type,
                                                     int depth_budget) {
    const Reflection& reflection = *message.GetReflection();
    switch (field.type()) {
      case FieldDescriptor::TYPE_MESSAGE: {
        Message* nested =
            field.is_repeated() ? reflection.AddMessage(&message, &field) : reflection.MutableMessage(&message, &field);
        return merge_nested(wire_type, *nested, depth_budget);
      }
      case FieldDescriptor::TYPE_GROUP:
        // proto3 has no groups; a field declared as one is read like an unknown group.
        return skip_field(Key{static_cast<std::uint32_t>(field.number()), wire_type}, depth_budget);
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES: {
        auto bytes = decode_bytes(wire_type);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (field.type() == FieldDescriptor::TYPE_STRING && !is_utf8(text)) {
          return fail(DecodeFailure::InvalidUtf8);
        }
        std::string value(text);
        if (field.is_repeated()) {
          reflection.AddString(&message, &field, std::move(value));
        } else {
          reflection.SetString(&message, &field, std::move(value));
        }
        return {};
      }
      default:
        break;
    }
    if (field.is_repeated() && wire_type == WireType::LengthDelimited) {
      // Packed: one record of values without keys.
      return merge_record([&] { return merge_numeric(message, field); });
    }
    auto checked = check_wire_type(scalar_wire_type(field), wire_type);
    if (!checked) return checked;
    return merge_numeric(message, field);
  }

  // Not owned; the caller's buffer must outlive the decoder.
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace

// Lists the location in stored order, innermost field first. A bad string in field b of Inner,
// held by field a of Outer, reads "Inner.b: Outer.a: " before the cause.
std::string display(const DecodeError& error) {
  std::string text = "failed to decode Protobuf message: ";
  for (const FieldLocation& level : error.location) {
    text += level.message + "." + level.field + ": ";
  }
  return text + cause_text(error);
}

std::expected<void, DecodeError> decode_message(std::span<const std::uint8_t> bytes, Message& message) {
  // Decoding merges into what is there, so old contents must go first. After a failure the message
  // keeps the fields stored before the error, so callers should use it only on success.
  message.Clear();
  return WireDecoder(bytes).merge_fields_to_end(message);
}

}  // namespace corvane
