// The command-line parser and the error report layout, in process.
#include "server/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/error_report.h"

namespace corvane {
namespace {

// Puts the program name in front as argv[0]. The pointers refer to the by-value args and die on
// return, so the result must own its text. No null pointer follows the last argument; the parser
// has to go by the count.
std::expected<Args, CommandLineExit> parse(std::vector<std::string> args) {
  std::vector<const char*> argv = {"corvane-server"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// The port is expected as text, not as a number, because parsing leaves it unconverted.
struct Parsed {
  std::vector<std::string> args;
  const char* address;
  const char* port;
};

class AcceptedCommandLine : public testing::TestWithParam<Parsed> {};

TEST_P(AcceptedCommandLine, FillsArgsWithDefaults) {
  const auto parsed = parse(GetParam().args);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().standard_error;
  EXPECT_EQ(parsed->address, GetParam().address);
  EXPECT_EQ(parsed->port, GetParam().port);
}

// "-1" passes as a positional although it starts with a dash, while "-x" needs the "--" before it.
INSTANTIATE_TEST_SUITE_P(Table, AcceptedCommandLine,
                         testing::Values(Parsed{{}, "127.0.0.1", "50051"}, Parsed{{"[::1]"}, "[::1]", "50051"},
                                         Parsed{{"0.0.0.0", "6000"}, "0.0.0.0", "6000"},
                                         // Unchecked here: both are checked once joined.
                                         Parsed{{"localhost", "80a"}, "localhost", "80a"},
                                         Parsed{{"127.0.0.1", "-1"}, "127.0.0.1", "-1"},
                                         Parsed{{"--", "-x", "-y"}, "-x", "-y"},
                                         Parsed{{"h\xc3\xa9te"}, "h\xc3\xa9te", "50051"}));

TEST(CommandLineParse, HelpIsForStandardOutputWithStatusZero) {
  // Help comes back through the error side of the result although its status is 0, since the
  // program is to exit either way.
  for (const char* option : {"-h", "--help"}) {
    const auto parsed = parse({option});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().status, 0);
    EXPECT_EQ(parsed.error().standard_error, "");
    EXPECT_NE(parsed.error().standard_output.find("ADDRESS"), std::string::npos);
    EXPECT_NE(parsed.error().standard_output.find("50051"), std::string::npos);
  }
}

class RefusedCommandLine : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RefusedCommandLine, IsUsageErrorWithStatusTwo) {
  const auto parsed = parse(GetParam());
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().status, 2);
  EXPECT_EQ(parsed.error().standard_output, "");
  const std::string& text = parsed.error().standard_error;
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix.
  EXPECT_EQ(text.rfind("error: ", 0), 0u) << text;
  EXPECT_NE(text.find("\n\nUsage: corvane-server [ADDRESS] [PORT]\n"), std::string::npos) << text;
}

// The rows cover one positional too many, unknown options, and text that is not UTF-8: a lone
// continuation byte, an encoded surrogate and an overlong form. In the last row the bad byte wins
// over the "-h" before it, so help is not shown for unreadable arguments.
INSTANTIATE_TEST_SUITE_P(Table, RefusedCommandLine,
                         testing::Values(std::vector<std::string>{"a", "b", "c"}, std::vector<std::string>{"--port"},
                                         std::vector<std::string>{"-v"}, std::vector<std::string>{"\x80"},
                                         std::vector<std::string>{"127.0.0.1", "\xed\xa0\x80"},
                                         std::vector<std::string>{"\xc0\xaf"}, std::vector<std::string>{"-h", "\xff"}));

TEST(ErrorReport, LayoutWithAndWithoutCause) {
  EXPECT_EQ(report_text(ErrorReport{"invalid socket address syntax", std::nullopt}),
            "Error: invalid socket address syntax\n");
  EXPECT_EQ(
      report_text(ErrorReport{"Error during JabRuntime initialization", "Failed to initialize Java Access Bridge"}),
      "Error: Error during JabRuntime initialization\n\nCaused by:\n    Failed to initialize Java Access Bridge\n");
}

}  // namespace
}  // namespace corvane
