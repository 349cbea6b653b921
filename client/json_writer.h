// A small writer of one compact JSON document, and the JSON string escaper.
//
// The writer appends to its own buffer; the caller is responsible for calling
// begin/end in matching pairs and for giving a key before each value inside
// an object (the writer places the commas and colons). Strings are written
// as UTF-8: quote, backslash and every control character below U+0020 are
// escaped (\" \\ \b \f \n \r \t, others as \u00XX), as are DEL, the C1
// controls and U+2028/U+2029 (which JavaScript does not accept raw in a
// string); other non-ASCII characters stand as themselves; malformed UTF-8
// becomes U+FFFD so that the document is always valid. A JsonWriter is not
// thread-safe; json_string is pure.
#ifndef CORVANE_CLIENT_JSON_WRITER_H_
#define CORVANE_CLIENT_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::client {

// The text as a JSON string literal, quotes included.
std::string json_string(std::string_view text);

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(std::int64_t number);
  JsonWriter& value(std::uint64_t number);
  JsonWriter& value(std::int32_t number) { return value(static_cast<std::int64_t>(number)); }
  JsonWriter& value(std::uint32_t number) { return value(static_cast<std::uint64_t>(number)); }
  JsonWriter& value(bool flag);
  JsonWriter& value(const std::vector<std::string>& texts);  // an array of strings

  // The document written so far.
  const std::string& text() const { return out_; }

 private:
  void before_value();

  std::string out_;
  // One entry per open object or array: whether it has no member yet.
  std::vector<bool> empty_;
  bool after_key_ = false;
};

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_JSON_WRITER_H_
