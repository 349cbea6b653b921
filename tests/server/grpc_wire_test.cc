// The gRPC layer over a real loopback connection: routing, refusals, decoding and encoding, with raw
// request bytes and a recording service behind the server.
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "proto/jab.pb.h"

#include "server/grpc_server.h"
#include "server/socket_address.h"
#include "server/unary_call.h"
#include "tests/server/loopback_options.h"
#include "tests/server/raw_client.h"
#include "tests/server/recording_service.h"

namespace corvane {
namespace {

using testing_support::RawClient;
using testing_support::RawReply;
using testing_support::RecordingService;

// Taking int values lets callers mix byte codes such as 0xFF, decimal numbers and character
// literals in one list without narrowing errors. Each value becomes one byte, and zero bytes are
// kept because nothing here relies on a terminator.
std::string bytes(std::initializer_list<int> values) {
  std::string result;
  for (const int value : values) result.push_back(static_cast<char>(value));
  return result;
}

std::string path(const char* method) { return std::string("/jab.JabService/") + method; }

// Each test gets its own recording service, server and client, so what `received()` holds at the
// end comes from that test's calls alone. Tests that expect a refusal rely on this when they check
// that the list is still empty.
class GrpcWire : public testing::Test {
 protected:
  void SetUp() override {
    silence_grpc_logging();
    // Port 0 makes the system pick a free port, so tests can run side by side. The chosen port is
    // read back from the server when the client is created.
    auto started =
        JabGrpcServer::start(*parse_socket_address("127.0.0.1:0"), service_, testing_support::loopback_test_options());
    // A fatal failure here leaves `SetUp` before the empty result is dereferenced, and googletest
    // then skips the test body. `TearDown` still runs, where resetting the null pointers does
    // nothing.
    ASSERT_TRUE(started.has_value()) << cause_display(started.error());
    server_ = std::move(*started);
    client_ = std::make_unique<RawClient>(server_->port());
  }

  void TearDown() override {
    // The client goes first, so its connection is gone before the server shuts down. `service_` is
    // a plain member and outlives both, which the server needs because calls may reach it until
    // the server has ended.
    client_.reset();
    server_.reset();
  }

  RecordingService service_;
  std::unique_ptr<JabGrpcServer> server_;
  std::unique_ptr<RawClient> client_;
};

TEST_F(GrpcWire, UnknownPathsAreUnimplementedWithoutText) {
  // The paths are near misses of different kinds: a real method name with one letter more, the
  // service with no method, a real method name under another service, and a path without a service
  // part.
  for (const char* unknown : {"/jab.JabService/GetTexts", "/jab.JabService/", "/other.Service/GetText", "/x"}) {
    const RawReply reply = client_->call(unknown, "");
    EXPECT_EQ(reply.code, grpc::StatusCode::UNIMPLEMENTED) << unknown;
    EXPECT_EQ(reply.message, "") << unknown;
  }
  EXPECT_TRUE(service_.received().empty());
}

// The unary methods of jab.JabService as the compiled jab.proto declares them.
std::vector<std::string> unary_methods_of_the_proto() {
  // Any message type of the file leads to its descriptor, and `jab::Empty` serves as that handle.
  // If the service is not found, the loop condition stops at the null pointer and the list stays
  // empty, which the caller's minimum count then reports.
  const google::protobuf::ServiceDescriptor* service =
      jab::Empty::descriptor()->file()->FindServiceByName("JabService");
  std::vector<std::string> names;
  for (int i = 0; service != nullptr && i < service->method_count(); ++i) {
    if (!service->method(i)->server_streaming()) names.push_back(service->method(i)->name());
  }
  return names;
}

TEST_F(GrpcWire, EveryMethodIsRoutedToItsOperation) {
  const std::vector<std::string> methods = unary_methods_of_the_proto();
  ASSERT_GE(methods.size(), 28u);  // at least those of today: the list was read
  for (const std::string& method : methods) {
    // Zero bytes are a valid encoding of a message with no field set, so one request fits every
    // method whatever its request type.
    const RawReply reply = client_->call(path(method.c_str()), "");
    EXPECT_EQ(reply.code, grpc::StatusCode::OK) << method << ": " << reply.message;
    // Fatal, because `back()` on an empty list is undefined.
    ASSERT_FALSE(service_.received().empty());
    // The service records the method name followed by the request's text form. An empty request
    // leaves just the two spaces between the braces.
    EXPECT_EQ(service_.received().back(), method + " {  }");
  }
  // The route table is the proto's, in its order.
  std::vector<std::string> routed;
  for (const std::string_view name : unary_method_names()) routed.emplace_back(name);
  // Comparing whole lists also catches a route that the proto lacks, a duplicate and a changed
  // order, which the calls above would not show.
  EXPECT_EQ(routed, methods);
}

TEST_F(GrpcWire, ResponsesAreTheServiceMessagesSerialised) {
  struct Case {
    const char* method;
    std::string response;
  };
  // The requests are empty, so the contents come from the recording service's fixed answers. In
  // the first row 0x0A opens field 1 as a record of 9 bytes: 2 for the number 42 and 7 for the
  // title with its key and length. The second record has length 0. In `GetInfo`, 0x30 is the key
  // of field 6, and nine 0xFF bytes followed by 0x01 are -1 sign-extended to 64 bits.
  const Case cases[] = {
      // An empty title is not written; each window is its own record.
      {"ListJavaWindows", bytes({0x0A, 0x09, 0x08, 42, 0x12, 0x05, 'T', 'i', 't', 'l', 'e', 0x0A, 0x00})},
      {"RefreshTree", ""},
      // A negative int32 takes ten bytes; zero fields are left out.
      {"GetInfo", bytes({0x12, 0x0B, 'p',  'u',  's',  'h',  '_',  'b',  'u',  't',  't',  'o',  'n',
                         0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x50, 0x01})},
      {"GetActions", bytes({0x0A, 0x07, 0x0A, 0x05, 'c', 'l', 'i', 'c', 'k'})},
      {"Screenshot", bytes({0x0A, 0x03, 'P', 'N', 'G', 0x10, 0x01, 0x18, 0x02, 0x20, 0x03, 0x28, 0x04})},
  };
  for (const Case& item : cases) {
    const RawReply reply = client_->call(path(item.method), "");
    ASSERT_EQ(reply.code, grpc::StatusCode::OK) << item.method;
    // An empty message and no message are different outcomes: `RefreshTree` must deliver a
    // response that is present and has zero bytes.
    ASSERT_TRUE(reply.response.has_value()) << item.method;
    EXPECT_EQ(*reply.response, item.response) << item.method;
  }
}

TEST_F(GrpcWire, MethodStatusIsSentWithoutMessage) {
  // The request is a selector spelling "refuse", for which the recording service returns an error.
  // The test checks that code and text arrive unchanged and that no response message comes with
  // them.
  const RawReply reply = client_->call(path("GetText"), bytes({0x0A, 0x06, 'r', 'e', 'f', 'u', 's', 'e'}));
  EXPECT_EQ(reply.code, grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(reply.message, "No element matches selector refuse");
  EXPECT_FALSE(reply.response.has_value());
}

TEST_F(GrpcWire, MissingRequestMessageIsInternal) {
  // Here the client ends its side without sending any message. That differs from `call` with an
  // empty string, which sends a message of zero bytes and is decoded as an empty request.
  const RawReply reply = client_->call_without_message(path("GetText"));
  EXPECT_EQ(reply.code, grpc::StatusCode::INTERNAL);
  EXPECT_EQ(reply.message, "Missing request message.");
  EXPECT_TRUE(service_.received().empty());
}

// A Locator whose whole encoding is `total` bytes: key, four-byte length, selector.
std::string locator_of_size(std::size_t total) {
  // One key byte and four length bytes precede the selector, so `total` must be at least 5. The
  // length is split into groups of seven bits, lowest first, with the top bit set on all but the
  // last. For a total of 4194304 the length is 4194299, written as FB FF FF 01. Four groups hold
  // lengths below 2^28.
  const std::size_t length = total - 5;
  std::string message =
      bytes({0x0A, static_cast<int>(0x80 | (length & 0x7F)), static_cast<int>(0x80 | ((length >> 7) & 0x7F)),
             static_cast<int>(0x80 | ((length >> 14) & 0x7F)), static_cast<int>(length >> 21)});
  message.append(length, 'a');
  return message;
}

TEST_F(GrpcWire, MessageOfExactlyTheLimitIsAccepted) {
  const RawReply reply = client_->call(path("GetText"), locator_of_size(4194304));
  ASSERT_EQ(reply.code, grpc::StatusCode::OK) << reply.message;
  // The expected text has 8 bytes of "text of " and 16 letters, hence the length 24. The service's
  // answer quotes only the start of the selector, so the reply stays short although the request is
  // 4 MiB.
  EXPECT_EQ(*reply.response, bytes({0x0A, 24}) + "text of aaaaaaaaaaaaaaaa");
}

TEST_F(GrpcWire, MessageOneByteOverTheLimitIsOutOfRange) {
  // The selector is one byte longer than in the accepted case and the message is otherwise well
  // formed, so the size alone causes the refusal.
  const RawReply reply = client_->call(path("GetText"), locator_of_size(4194305));
  EXPECT_EQ(reply.code, grpc::StatusCode::OUT_OF_RANGE);
  EXPECT_EQ(reply.message, "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes");
  EXPECT_TRUE(service_.received().empty());
}

// One row of the decoding table: raw request bytes and the exact text the service must have
// recorded. That text shows presence as well as values, so a field set to 0 is listed while an
// absent one is not. Bytes outside ASCII appear as octal escapes.
struct Received {
  const char* method;
  std::string request;
  const char* seen;
};

// Deriving from the fixture gives every row a fresh server and an empty record, which the count of
// exactly one call depends on.
class GrpcDecoding : public GrpcWire, public testing::WithParamInterface<Received> {};

TEST_P(GrpcDecoding, ServiceSeesDecodedRequest) {
  const RawReply reply = client_->call(path(GetParam().method), GetParam().request);
  ASSERT_EQ(reply.code, grpc::StatusCode::OK) << reply.message;
  ASSERT_EQ(service_.received().size(), 1u);
  EXPECT_EQ(service_.received()[0], GetParam().seen);
}

// A key byte is the field number times 8 plus the wire type: 0x10 is field 2 as a varint, 0x12
// field 2 with a length. In the long `GetInfo` row, fields 9 to 13 are a varint, 8 fixed bytes, 4
// fixed bytes, a string and a group; all are skipped, and the second selector "b" replaces "a". In
// the last `Screenshot` row the locator with "x" is dropped when the window arrives, so the
// locator that follows holds only the timeout.
INSTANTIATE_TEST_SUITE_P(
    Table, GrpcDecoding,
    testing::Values(
        // timeout_ms absent, present and 0, present and large.
        Received{"WaitFor", bytes({0x0A, 0x01, 'b'}), "WaitFor { selector: \"b\" }"},
        Received{"WaitFor", bytes({0x10, 0x00}), "WaitFor { timeout_ms: 0 }"},
        Received{"GetText", bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
                 "GetText { timeout_ms: 18446744073709551615 }"},
        Received{"Race", bytes({0x0A, 0x01, 'a', 0x10, 0x00, 0x0A, 0x00, 0x18, 0x02}),
                 "Race { selectors: \"a\" selectors: \"\" timeout_ms: 0 refresh_before_fail: true }"},
        Received{"SelectWindow", bytes({0x12, 0x01, 'T'}), "SelectWindow { title: \"T\" }"},
        Received{"SelectWindow",
                 bytes({0x12, 0x14}) + "abcdefgh\xc3\xa9"
                                       "abcdefg\xe2\x82\xac",
                 "SelectWindow { title: \"abcdefgh\\303\\251abcdefg\\342\\202\\254\" }"},
        // The last value wins; unknown fields of every wire type are skipped.
        Received{"GetInfo", bytes({0x0A, 0x01, 'a', 0x48, 0x05, 0x51, 1,   2,    3,    4,    5,    6,    7,    8,  0x5D,
                                   1,    2,    3,   4,    0x62, 0x01, 'z', 0x6B, 0x08, 0x01, 0x6C, 0x0A, 0x01, 'b'}),
                 "GetInfo { selector: \"b\" }"},
        // An empty action record is a present, empty Action; occurrences of a message merge.
        Received{"DoAction", bytes({0x12, 0x00}), "DoAction { action { } }"},
        Received{"DoAction", bytes({0x0A, 0x03, 0x0A, 0x01, 'x', 0x0A, 0x02, 0x10, 0x05}),
                 "DoAction { locator { selector: \"x\" timeout_ms: 5 } }"},
        // Enumerations keep values they do not name; an optional field set to 0 is present.
        Received{"Select", bytes({0x10, 0x02}), "Select { mode: REMOVE }"},
        Received{"Select", bytes({0x10, 0x07}), "Select { mode: 7 }"},
        Received{"WaitForWindow", bytes({0x0A, 0x01, 'D', 0x10, 0x02, 0x18, 0x00}),
                 "WaitForWindow { title: \"D\" match: REGEX timeout_ms: 0 }"},
        Received{"PressKeys", bytes({0x12, 0x03, 'E', 's', 'c', 0x12, 0x01, 'a'}),
                 "PressKeys { keys: \"Esc\" keys: \"a\" }"},
        Received{"GetTable", bytes({0x10, 0x05, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
                 "GetTable { first_row: 5 row_count: -1 }"},
        // Members of a oneof: the last one present wins, and a member that comes back after another
        // starts afresh instead of merging with its earlier occurrence.
        Received{"Screenshot", bytes({0x12, 0x00}), "Screenshot { window { } }"},
        Received{"Screenshot", bytes({0x0A, 0x03, 0x0A, 0x01, 'x', 0x12, 0x02, 0x08, 0x07}),
                 "Screenshot { window { hwnd: 7 } }"},
        Received{"Screenshot", bytes({0x12, 0x02, 0x08, 0x07, 0x0A, 0x03, 0x0A, 0x01, 'x', 0x0A, 0x02, 0x10, 0x05}),
                 "Screenshot { locator { selector: \"x\" timeout_ms: 5 } }"},
        Received{"Screenshot", bytes({0x0A, 0x03, 0x0A, 0x01, 'x', 0x12, 0x00, 0x0A, 0x02, 0x10, 0x05}),
                 "Screenshot { locator { timeout_ms: 5 } }"},
        // The largest varint accepted: the tenth byte carries only the 64th bit.
        Received{"GetSelectedWindowHwnd", bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
                 "GetSelectedWindowHwnd {  }"}));

// `message` leaves out the prefix common to all decoding failures, which the test adds.
struct Refused {
  const char* method;
  std::string request;
  const char* message;
};

class GrpcDecodeFailure : public GrpcWire, public testing::WithParamInterface<Refused> {};

TEST_P(GrpcDecodeFailure, IsInternalWithLocationAndCause) {
  const RawReply reply = client_->call(path(GetParam().method), GetParam().request);
  EXPECT_EQ(reply.code, grpc::StatusCode::INTERNAL);
  // The location lists the innermost field first. A selector cut short inside a `DoActionRequest`
  // reads "Locator.selector: DoActionRequest.locator: buffer underflow".
  EXPECT_EQ(reply.message, std::string("failed to decode Protobuf message: ") + GetParam().message);
  EXPECT_TRUE(service_.received().empty());
}

// 0x4B opens a group with field number 9 and 0x4C closes it, so depth 2 gives 4B 4B 4C 4C. The
// requests used with it do not know field 9, so the decoder has to skip the groups, descending one
// level for each.
std::string nested_groups(int depth) {
  return std::string(static_cast<std::size_t>(depth), '\x4B') + std::string(static_cast<std::size_t>(depth), '\x4C');
}

// Several rows fix which error comes first. With 12 05 0A 01 'a' the record claims 5 bytes but 3
// remain, so it underflows at once. With 12 01 0A 01 'a' the record ends after the inner key, yet
// the string is still read, and the overrun is noticed afterwards; if that string is 0xFF, the
// UTF-8 error wins. The key 80 80 80 80 10 is 0x10 shifted by 28 bits, which is 4294967296, one
// above the 32-bit range. The pair 4B 54 opens group 9 and closes group 10.
INSTANTIATE_TEST_SUITE_P(
    Table, GrpcDecodeFailure,
    testing::Values(
        Refused{"DoAction", bytes({0x12, 0x03, 0x0A, 0x01, 0xFF}),
                "Action.name: DoActionRequest.action: invalid string value: data is not UTF-8 encoded"},
        Refused{"GetText", bytes({0x0A, 0x0A}) + "abcdefghi\xff",
                "Locator.selector: invalid string value: data is not UTF-8 encoded"},
        Refused{"GetText",
                bytes({0x0A, 0x13}) + "abcdefgh\xc3\xa9"
                                      "abcdefg\xe2\x82",
                "Locator.selector: invalid string value: data is not UTF-8 encoded"},
        Refused{"GetText", bytes({0x0A, 0x02, 0xC0, 0x80}),
                "Locator.selector: invalid string value: data is not UTF-8 encoded"},
        Refused{"Race", bytes({0x0A, 0x01, 'a', 0x0A, 0x03, 0xED, 0xA0, 0x80}),
                "RaceRequest.selectors: invalid string value: data is not UTF-8 encoded"},
        Refused{"WaitFor", bytes({0x12, 0x00}),
                "Locator.timeout_ms: invalid wire type: LengthDelimited (expected Varint)"},
        Refused{"GetText", bytes({0x0D, 1, 2, 3, 4}),
                "Locator.selector: invalid wire type: ThirtyTwoBit (expected LengthDelimited)"},
        Refused{"DoAction", bytes({0x13, 0x14}),
                "DoActionRequest.action: invalid wire type: StartGroup (expected LengthDelimited)"},
        Refused{"SelectWindow", bytes({0x09, 1, 2, 3, 4, 5, 6, 7, 8}),
                "WindowInfo.hwnd: invalid wire type: SixtyFourBit (expected Varint)"},
        Refused{"GetInfo", bytes({0x1C}), "Locator.refresh_before_fail: invalid wire type: EndGroup (expected Varint)"},
        Refused{"WaitFor", bytes({0x10, 0x80}), "Locator.timeout_ms: invalid varint"},
        Refused{"WaitFor", bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}),
                "Locator.timeout_ms: invalid varint"},
        Refused{"WaitFor", bytes({0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
                "Locator.timeout_ms: invalid varint"},
        // Failures in a key or while skipping name only the enclosing known fields.
        Refused{"ListJavaWindows", bytes({0x80}), "invalid varint"},
        Refused{"DoAction", bytes({0x12, 0x01, 0x80}), "DoActionRequest.action: invalid varint"},
        Refused{"ListJavaWindows", bytes({0x0F}), "invalid wire type value: 7"},
        Refused{"ListJavaWindows", bytes({0x0E}), "invalid wire type value: 6"},
        Refused{"ListJavaWindows", bytes({0x00}), "invalid tag value: 0"},
        Refused{"ListJavaWindows", bytes({0x80, 0x80, 0x80, 0x80, 0x10}), "invalid key value: 4294967296"},
        Refused{"DoAction", bytes({0x0A, 0x02, 0x0A, 0x05}),
                "Locator.selector: DoActionRequest.locator: buffer underflow"},
        Refused{"GetText", bytes({0x0A, 0x05, 'a'}), "Locator.selector: buffer underflow"},
        Refused{"GetText", bytes({0x49, 1, 2, 3}), "buffer underflow"},
        Refused{"GetText", bytes({0x4D, 1, 2, 3}), "buffer underflow"},
        Refused{"GetText", bytes({0x4A, 0x02, 'a'}), "buffer underflow"},
        Refused{"DoAction", bytes({0x12, 0x05, 0x0A, 0x01, 'a'}), "DoActionRequest.action: buffer underflow"},
        // The string is read past its record's end and then the record overruns.
        Refused{"DoAction", bytes({0x12, 0x01, 0x0A, 0x01, 'a'}), "DoActionRequest.action: delimited length exceeded"},
        Refused{"DoAction", bytes({0x12, 0x01, 0x0A, 0x01, 0xFF}),
                "Action.name: DoActionRequest.action: invalid string value: data is not UTF-8 encoded"},
        Refused{"ListJavaWindows", bytes({0x4C}), "unexpected end group tag"},
        Refused{"ListJavaWindows", bytes({0x4B, 0x54}), "unexpected end group tag"},
        Refused{"DoAction", bytes({0x12, 0x02, 0x4B, 0x54}), "DoActionRequest.action: unexpected end group tag"},
        Refused{"ListJavaWindows", bytes({0x4B}), "invalid varint"},
        Refused{"ListJavaWindows", nested_groups(101), "recursion limit reached"},
        Refused{"ListJavaWindows", std::string(100, '\x4B') + bytes({0x48, 0x01}) + std::string(100, '\x4C'),
                "recursion limit reached"}));

TEST_F(GrpcWire, HundredNestedGroupsAreSkipped) {
  // This is the accepting side of the recursion limit. The table above refuses 101 groups, and
  // also 100 groups with a varint inside the innermost, because skipping that field takes one more
  // level.
  const RawReply reply = client_->call(path("ListJavaWindows"), nested_groups(100));
  EXPECT_EQ(reply.code, grpc::StatusCode::OK) << reply.message;
}

TEST_F(GrpcWire, CompressedRequestIsRefusedByTheLibrary) {
  // The bytes are a valid selector, so the compression is the only reason for the refusal.
  const RawReply reply = client_->call(path("GetText"), bytes({0x0A, 0x01, 'a'}), GRPC_COMPRESS_GZIP);
  EXPECT_EQ(reply.code, grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(reply.message, "Compression algorithm 'gzip' is disabled.");
  EXPECT_TRUE(service_.received().empty());
}

// The length-delimited values of field `number` in `message`, in order.
std::vector<std::string> fields(const std::string& message, int number) {
  // An `UnknownFieldSet` parses wire data without a schema, so the reflection replies can be taken
  // apart by field number and need no generated classes for the reflection protocol.
  google::protobuf::UnknownFieldSet set;
  // The check is not fatal because the fatal macros cannot be used in a function that returns a
  // value. Malformed input marks the test as failed and the loop still runs.
  EXPECT_TRUE(set.ParseFromString(message));
  std::vector<std::string> values;
  for (int i = 0; i < set.field_count(); ++i) {
    const google::protobuf::UnknownField& field = set.field(i);
    if (field.number() == number && field.type() == google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED) {
      values.push_back(field.length_delimited());
    }
  }
  return values;
}

// Key and length take one byte each, which holds for field numbers up to 15 and values up to 127
// bytes; beyond that the top bit would announce a further byte. Field 4 with "jab.JabService"
// starts 22 0E, as the name has 14 bytes.
std::string string_field(int number, const std::string& value) {
  return std::string(1, static_cast<char>(number << 3 | 2)) + static_cast<char>(value.size()) + value;
}

TEST_F(GrpcWire, HealthReportsTheServerAndTheServiceServing) {
  struct Case {
    std::string service;
    grpc::StatusCode code;
  };
  // In the health protocol the empty name stands for the server as a whole. A name that is not
  // registered must give NOT_FOUND and not a serving status.
  for (const Case& c : {Case{"", grpc::StatusCode::OK}, Case{"jab.JabService", grpc::StatusCode::OK},
                        Case{"jab.Other", grpc::StatusCode::NOT_FOUND}}) {
    const RawReply reply =
        client_->call("/grpc.health.v1.Health/Check", c.service.empty() ? "" : string_field(1, c.service));
    EXPECT_EQ(reply.code, c.code) << c.service << ": " << reply.message;
    // HealthCheckResponse { status: SERVING }
    if (c.code == grpc::StatusCode::OK) {
      // The response is an optional, so a missing message also fails the comparison.
      EXPECT_EQ(reply.response, bytes({0x08, 0x01})) << c.service;
    }
  }
  // Health calls are answered without reaching the service behind jab.JabService.
  EXPECT_TRUE(service_.received().empty());
}

// The method is a bidirectional stream, but the tests send one request and look at one reply, so
// the same raw client serves for it.
constexpr const char* kReflectionPath = "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo";

TEST_F(GrpcWire, ReflectionListsJabServiceBesideTheStandardServices) {
  // ServerReflectionRequest { list_services: "" } answers list_services_response (6), whose
  // services (1) carry their names (1).
  const RawReply reply = client_->call(kReflectionPath, string_field(7, ""));
  ASSERT_EQ(reply.code, grpc::StatusCode::OK) << reply.message;
  ASSERT_TRUE(reply.response.has_value());
  const std::vector<std::string> lists = fields(*reply.response, 6);
  // Fatal, because `lists[0]` is read next.
  ASSERT_EQ(lists.size(), 1u);
  std::vector<std::string> names;
  for (const std::string& service : fields(lists[0], 1)) {
    const std::vector<std::string> name = fields(service, 1);
    ASSERT_EQ(name.size(), 1u);
    names.push_back(name[0]);
  }
  // Sorting keeps the test independent of the order in which the server lists its services.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"grpc.health.v1.Health", "grpc.reflection.v1alpha.ServerReflection",
                                             "jab.JabService"}));
}

TEST_F(GrpcWire, ReflectionDescribesJabServiceFromTheCompiledDescriptors) {
  // ServerReflectionRequest { file_containing_symbol: "jab.JabService" } answers
  // file_descriptor_response (4) with serialised FileDescriptorProtos (1).
  const RawReply reply = client_->call(kReflectionPath, string_field(4, "jab.JabService"));
  ASSERT_EQ(reply.code, grpc::StatusCode::OK) << reply.message;
  ASSERT_TRUE(reply.response.has_value());
  const std::vector<std::string> responses = fields(*reply.response, 4);
  ASSERT_EQ(responses.size(), 1u);
  const std::vector<std::string> files = fields(responses[0], 1);
  // The reply must hold a single file, which is then compared as a whole with the compiled one.
  ASSERT_EQ(files.size(), 1u);
  google::protobuf::FileDescriptorProto described;
  ASSERT_TRUE(described.ParseFromString(files[0]));
  google::protobuf::FileDescriptorProto compiled;
  jab::Empty::descriptor()->file()->CopyTo(&compiled);
  // Protobuf messages have no equality operator, so the serialised forms are compared.
  EXPECT_EQ(described.SerializeAsString(), compiled.SerializeAsString());
  ASSERT_EQ(described.service_size(), 1);
  // The twelve original methods come first; later ones are appended after them.
  ASSERT_GE(described.service(0).method_size(), 12);
  EXPECT_EQ(described.service(0).method(11).name(), "DoAction");

  // A name that does not exist is refused inside the stream: error_response (7).
  const RawReply unknown = client_->call(kReflectionPath, string_field(4, "jab.Nothing"));
  ASSERT_EQ(unknown.code, grpc::StatusCode::OK) << unknown.message;
  ASSERT_TRUE(unknown.response.has_value());
  EXPECT_EQ(fields(*unknown.response, 7).size(), 1u);
  EXPECT_TRUE(service_.received().empty());
}

// A status message travels percent-encoded: printable ASCII takes one byte, while '%' and every
// byte outside that range take three. The limit applies to this encoded size, so the input length
// alone does not decide whether a text is cut.
TEST(StatusMessage, CutBeyondItsWireSizeWithAnEllipsis) {
  const std::string ellipsis = "\u2026";
  const std::size_t limit = kMaxStatusMessageWireBytes;
  const std::string e_acute = "\xc3\xa9";  // two bytes, six on the wire
  // Whole: ordinary texts and texts right at the limit.
  for (const std::string& whole :
       {std::string(), std::string("No element matches selector dialog"), std::string(limit, 'a'),
        std::string(limit / 3, '%'), std::string(limit - 6, 'x') + e_acute}) {
    // A plain comparison inside `EXPECT_TRUE` keeps a failure from printing kilobytes of text; the
    // size identifies the case.
    EXPECT_TRUE(bounded_status_message(whole) == whole) << whole.size();
  }
  struct Row {
    std::string input;
    std::size_t kept;  // bytes of the input kept before the ellipsis
  };
  // The ellipsis is three UTF-8 bytes and so nine on the wire, which leaves `limit - 9`, or 4087,
  // for the text. A row of '%' keeps 4087 / 3 = 1362 characters. The row ending in "y" encodes to
  // 4090 + 6 + 1 = 4097 bytes, one too many, and is cut back to 4087 letters. In the last row 681
  // characters of two bytes each make 1362 bytes kept.
  const Row rows[] = {
      {std::string(limit + 1, 'a'), limit - 9},
      {std::string(100 * 1024, 'q'), limit - 9},
      {std::string(limit, '%'), (limit - 9) / 3},
      {std::string(limit - 6, 'x') + e_acute + "y", limit - 9},
      // 681 whole characters fit in the room of 4087 wire bytes (6 each); none is split.
      {[&] {
         std::string text;
         for (std::size_t i = 0; i < limit; ++i) text += e_acute;
         return text;
       }(),
       (limit - 9) / 6 * 2},
  };
  for (const Row& row : rows) {
    const std::string cut = bounded_status_message(row.input);
    // `kept` counts bytes of the unencoded input, so the expected result is that prefix followed
    // by the unencoded ellipsis.
    EXPECT_TRUE(cut == row.input.substr(0, row.kept) + ellipsis) << row.input.size() << " kept " << cut.size();
  }
}

}  // namespace
}  // namespace corvane
