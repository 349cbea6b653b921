// Parsing of ADDRESS ":" PORT and the canonical text of the start-up line.
#include "server/socket_address.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// Checks parse_socket_address against two tables, with one generated test per row. A row of the
// first table must parse, and to_text must turn the result into the row's canonical text, so
// parser and printer are checked together. A row of the second must give one fixed syntax error,
// whichever part of the input is bad.
struct Accepted {
  const char* input;
  const char* canonical;
};

class AcceptedAddress : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedAddress, ParsesToCanonicalText) {
  const auto parsed = parse_socket_address(GetParam().input);
  // Fatal, because the next line dereferences the result, which holds no address after a failed
  // parse.
  ASSERT_TRUE(parsed.has_value()) << GetParam().input;
  EXPECT_EQ(to_text(*parsed), GetParam().canonical);
}

// The longest run of zero groups becomes "::", so 1:0:0:2:0:0:0:3 prints as 1:0:0:2::3. Of two
// equal runs the first is taken, and a single zero group stays written out. Scope %0 is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedAddress,
    testing::Values(
        Accepted{"127.0.0.1:50051", "127.0.0.1:50051"}, Accepted{"0.0.0.0:6000", "0.0.0.0:6000"},
        Accepted{"255.255.255.255:65535", "255.255.255.255:65535"}, Accepted{"127.0.0.1:0", "127.0.0.1:0"},
        Accepted{"127.0.0.1:00080", "127.0.0.1:80"}, Accepted{"10.0.0.0:1", "10.0.0.0:1"},
        Accepted{"[::1]:50051", "[::1]:50051"}, Accepted{"[::]:1", "[::]:1"},
        Accepted{"[0:0:0:0:0:0:0:1]:0", "[::1]:0"}, Accepted{"[0000:0000:0000:0000:0000:0000:0000:0001]:0", "[::1]:0"},
        Accepted{"[2001:DB8::0001]:7", "[2001:db8::1]:7"},
        Accepted{"[2001:db8:0:0:1:0:0:1]:7", "[2001:db8::1:0:0:1]:7"},
        Accepted{"[2001:db8:0:1:1:1:1:1]:7", "[2001:db8:0:1:1:1:1:1]:7"}, Accepted{"[1::]:7", "[1::]:7"},
        Accepted{"[1:0:0:2:0:0:0:3]:7", "[1:0:0:2::3]:7"}, Accepted{"[fe80::1%2]:0", "[fe80::1%2]:0"},
        Accepted{"[fe80::1%0]:0", "[fe80::1]:0"}, Accepted{"[fe80::1%4294967295]:9", "[fe80::1%4294967295]:9"},
        Accepted{"[::ffff:127.0.0.1]:1", "[::ffff:127.0.0.1]:1"}, Accepted{"[::ffff:7f00:1]:1", "[::ffff:127.0.0.1]:1"},
        Accepted{"[::1.2.3.4]:1", "[::102:304]:1"}, Accepted{"[1:2:3:4:5:6:1.2.3.4]:1", "[1:2:3:4:5:6:102:304]:1"},
        Accepted{"[1:2:3:4:5:6:7:8]:1", "[1:2:3:4:5:6:7:8]:1"}));

class RejectedAddress : public testing::TestWithParam<const char*> {};

TEST_P(RejectedAddress, IsInvalidSyntax) {
  const auto parsed = parse_socket_address(GetParam());
  // The streamed text is evaluated only when the assertion fails, that is when parsed holds a
  // value to print.
  ASSERT_FALSE(parsed.has_value()) << GetParam() << " parsed as " << to_text(*parsed);
  EXPECT_EQ(display(parsed.error()), "invalid socket address syntax");
}

// Limits are tried one past the end: port 65536, octet 256, scope 4294967296. Port 4294967297
// would pass as 1 if it wrapped at 32 bits.
INSTANTIATE_TEST_SUITE_P(Table, RejectedAddress,
                         testing::Values("::1:50051", "localhost:50051", "127.0.0.1:80:50051", "127.0.0.1:65536",
                                         "127.0.0.1:-1", "127.0.0.1:80a", "127.0.0.1:", "127.0.0.1", ":80", "",
                                         "256.0.0.1:1", "1.2.3:1", "1.2.3.4.5:1", "01.2.3.4:1", "1.2.3.04:1",
                                         "1.2.3.4 :1", " 1.2.3.4:1", "1.2.3.4:+1", "1.2.3.4:1 ", "0x1.2.3.4:1", "[::1]",
                                         "[::1]:", "[::1:1", "::1]:1", "[1:2:3:4:5:6:7:8:9]:1", "[1::2::3]:1",
                                         "[12345::]:1", "[::g]:1", "[1.2.3.4::]:1", "[fe80::1%]:1", "[fe80::1%-1]:1",
                                         "[fe80::1%4294967296]:1", "[fe80::1%eth0]:1", "[::1]:4294967297", "[:1]:1",
                                         "[1:]:1", "[1:2:3:4:5:6:7:1.2.3.4]:1", "[::ffff:1.2.3]:1", "[localhost]:1",
                                         "1.2.3.4:99999999999999999999999"));

}  // namespace
}  // namespace corvane
