// The request decoder against protobuf's own parser on generated and mutated inputs, seeded so that
// every run sees the same inputs (decoder_agreement.h says what must hold).
#include "tests/server/decoder_agreement.h"

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace corvane {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

constexpr std::uint64_t kSeed = 20240607;
constexpr int kCases = 30000;

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  // Uniform over 0 to bound - 1. `bound` must be at least 1, since the distribution requires its
  // lower limit not to exceed its upper one; callers drawing a position therefore test for empty
  // input first.
  int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }
  bool chance(int percent) { return below(100) < percent; }

  // Mixes ordinary values with those at encoding limits, which a uniform 64-bit draw would hardly
  // ever produce.
  std::uint64_t varint_value() {
    switch (below(5)) {
      case 0:
        return 0;
      case 1:
        return static_cast<std::uint64_t>(below(200));
      case 2:
        // Gives -1 to -5 in two's complement, whose high bits are all set, so each takes the full
        // ten bytes as a varint.
        return static_cast<std::uint64_t>(-static_cast<std::int64_t>(below(5) + 1));
      case 3:
        return std::uniform_int_distribution<std::uint64_t>()(random_);
      default:
        // A single set bit: bit 6 (64) still fits in one varint byte, while bit 7 (128) is the
        // first to need two.
        return std::uint64_t{1} << below(64);
    }
  }

  std::string text() {
    // The pieces are valid UTF-8 of one to four bytes per character, so any concatenation is valid
    // too. Malformed text comes from the later byte mutations instead.
    static const std::vector<std::string> pieces = {
        "a", "push_button", "[name=\"x\"]", "\xc3\xa9", "\xf0\x9f\x98\x80", " ", "", "\xe2\x80\xa8", "\x7f"};
    std::string value;
    const int count = below(4);
    for (int i = 0; i < count; ++i) value += pieces[static_cast<std::size_t>(below(static_cast<int>(pieces.size())))];
    return value;
  }

  // Sets a random subset of the fields through reflection, so it works for any message type
  // without naming its fields. Field types without a case below stay unset.
  void fill(Message& message, int depth) {
    const auto* descriptor = message.GetDescriptor();
    const auto* reflection = message.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const FieldDescriptor* field = descriptor->field(i);
      if (!chance(60)) continue;
      // A repeated field gets 0 to 3 elements, so it can still end up empty after being chosen.
      const int count = field->is_repeated() ? below(4) : 1;
      for (int k = 0; k < count; ++k) {
        switch (field->cpp_type()) {
          case FieldDescriptor::CPPTYPE_STRING:
            field->is_repeated() ? reflection->AddString(&message, field, text())
                                 : reflection->SetString(&message, field, text());
            break;
          case FieldDescriptor::CPPTYPE_UINT64: {
            const std::uint64_t value = varint_value();
            field->is_repeated() ? reflection->AddUInt64(&message, field, value)
                                 : reflection->SetUInt64(&message, field, value);
            break;
          }
          case FieldDescriptor::CPPTYPE_UINT32: {
            // Keeps the low 32 bits: -1 becomes 4294967295, and a single bit at position 32 or
            // above becomes 0.
            const auto value = static_cast<std::uint32_t>(varint_value());
            field->is_repeated() ? reflection->AddUInt32(&message, field, value)
                                 : reflection->SetUInt32(&message, field, value);
            break;
          }
          case FieldDescriptor::CPPTYPE_INT32: {
            const auto value = static_cast<std::int32_t>(varint_value());
            field->is_repeated() ? reflection->AddInt32(&message, field, value)
                                 : reflection->SetInt32(&message, field, value);
            break;
          }
          case FieldDescriptor::CPPTYPE_BOOL: {
            const bool value = chance(50);
            field->is_repeated() ? reflection->AddBool(&message, field, value)
                                 : reflection->SetBool(&message, field, value);
            break;
          }
          case FieldDescriptor::CPPTYPE_MESSAGE:
            // The top message has depth 0, so messages are filled down to depth 3 and no further.
            // This ends the recursion even for a type that contains itself.
            if (depth < 3) {
              Message* nested = field->is_repeated() ? reflection->AddMessage(&message, field)
                                                     : reflection->MutableMessage(&message, field);
              fill(*nested, depth + 1);
            }
            break;
          default:
            break;
        }
      }
    }
  }

  // Base-128 encoding, lowest seven bits first, with the high bit marking that more bytes follow.
  // For 300 the loop emits 0xAC (44 with the high bit) and leaves 2, giving AC 02. Zero still
  // yields one byte.
  std::string varint(std::uint64_t value) {
    std::string bytes;
    while (value >= 0x80) {
      bytes.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    bytes.push_back(static_cast<char>(value));
    return bytes;
  }

  // A well-formed field with a number the messages do not use (or sometimes one they do).
  std::string extra_field(int depth) {
    // Numbers 16 to 115 need a two-byte tag, since 16 << 3 is already 128. The other 30% use 1 to
    // 3, where the random wire type may contradict the declared one.
    const std::uint32_t number = chance(70) ? static_cast<std::uint32_t>(16 + below(100)) : 1 + below(3);
    const int wire_type = below(6);
    // Wire type 4 ends a group, so a draw of 4 is written as 3, a group start, to keep the field
    // well formed. With number 16 the tag is 131, bytes 83 01.
    std::string bytes = varint((number << 3) | static_cast<std::uint32_t>(wire_type == 4 ? 3 : wire_type));
    switch (wire_type) {
      case 0:
        bytes += varint(varint_value());
        break;
      case 1:
        bytes += std::string(8, static_cast<char>(below(256)));
        break;
      case 2: {
        // Half of the payloads are themselves a field, so the bytes can also be read as a nested
        // message.
        const std::string payload = chance(50) ? text() : extra_field(depth + 1);
        bytes += varint(payload.size()) + payload;
        break;
      }
      case 3:
      case 4: {
        if (depth < 4 && chance(50)) bytes += extra_field(depth + 1);
        // A group must close with its own field number: number 16 opened by 83 01 ends with 84 01.
        bytes += varint((number << 3) | 4);
        break;
      }
      default:
        bytes += std::string(4, static_cast<char>(below(256)));
        break;
    }
    return bytes;
  }

  // Applies one random edit without adjusting any enclosing length prefix, so lengths and contents
  // can fall out of step. `position` is below the size, or 0 for empty input; the edits that need
  // an existing byte check for that.
  void mutate(std::string& bytes) {
    const int kind = below(7);
    const std::size_t position = bytes.empty() ? 0 : static_cast<std::size_t>(below(static_cast<int>(bytes.size())));
    switch (kind) {
      case 0:
        if (!bytes.empty()) bytes[position] = static_cast<char>(below(256));
        break;
      case 1:
        bytes.insert(position, 1, static_cast<char>(below(256)));
        break;
      case 2:
        if (!bytes.empty()) bytes.erase(position, 1);
        break;
      case 3:
        // Truncates: non-empty input loses at least its last byte, and position 0 empties it.
        bytes.resize(position);
        break;
      case 4:
        // Flipping a bit always changes the byte, unlike case 0, which may draw the value already
        // there.
        if (!bytes.empty()) bytes[position] = static_cast<char>(bytes[position] ^ (1 << below(8)));
        break;
      case 5:
        bytes.insert(position, extra_field(0));
        break;
      default:
        // Repeats the tail: "abcd" with position 2 becomes "abcdcd".
        bytes += bytes.substr(position);
        break;
    }
  }

 private:
  std::mt19937_64 random_;
};

// Each case picks a message type, fills and serializes it, damages the bytes and has both parsers
// judge the result. All choices come from the one generator, so adding or reordering a draw
// changes every later case.
TEST(RequestDecoderDifferential, AgreesWithProtobufOnGeneratedInputs) {
  // Protobuf logs parse failures, and a large share of these inputs is meant to fail.
  google::protobuf::LogSilencer silence_protobuf;
  Generator generator(kSeed);
  const auto types = testing_support::jab_prototypes();
  std::map<std::string, int> outcomes;
  int disagreements = 0;
  // Ten disagreements end the run early, which also lowers the outcome counts checked at the end.
  for (int i = 0; i < kCases && disagreements < 10; ++i) {
    const Message& prototype = *types[static_cast<std::size_t>(generator.below(static_cast<int>(types.size())))];
    std::unique_ptr<Message> source(prototype.New());
    generator.fill(*source, 0);
    std::string bytes = source->SerializeAsString();
    if (generator.chance(30)) bytes += generator.extra_field(0);
    // Zero to three edits, applied on top of each other; about a quarter of the cases get none.
    const int mutations = generator.below(4);
    for (int m = 0; m < mutations; ++m) generator.mutate(bytes);

    const auto result = testing_support::compare_with_protobuf(prototype, bytes);
    switch (result.agreement) {
      case testing_support::Agreement::BothAccept:
        ++outcomes["both accept"];
        break;
      case testing_support::Agreement::BothRefuse:
        ++outcomes["both refuse"];
        break;
      case testing_support::Agreement::DeliberateStrictness:
        // The detail is part of the key, so each kind of deliberate strictness gets its own count.
        ++outcomes["only protobuf accepts: " + result.detail];
        break;
      case testing_support::Agreement::Disagree:
        ++disagreements;
        ADD_FAILURE() << "case " << i << ": " << result.detail;
        break;
    }
  }
  // Each kind of outcome must have been reached, or the generator tests nothing.
  EXPECT_GT(outcomes["both accept"], kCases / 10);
  // With 30000 cases, at least 3001 must land here. An outcome never reached reads as 0 through
  // operator[] and fails the check.
  EXPECT_GT(outcomes["both refuse"], kCases / 10);
  for (const auto& [outcome, count] : outcomes) std::printf("%6d  %s\n", count, outcome.c_str());
}

}  // namespace
}  // namespace corvane
