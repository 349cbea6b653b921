#include "server/command_line.h"

#include <CLI/CLI.hpp>

#include <string_view>

namespace corvane {
namespace {

constexpr std::string_view kProgramName = "corvane-server";
constexpr std::string_view kUsageLine = "Usage: corvane-server [ADDRESS] [PORT]";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      if (byte < min || byte > max) return false;
    }
    i += length;
  }
  return true;
}

CommandLineExit usage_error(std::string_view message) {
  CommandLineExit exit;
  exit.status = 2;
  exit.standard_error = "error: " + std::string(message) + "\n\n" + std::string(kUsageLine) +
                        "\n\nFor more information, try '--help'.\n";
  return exit;
}

}  // namespace

std::expected<Args, CommandLineExit> parse_command_line(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (!is_utf8(argv[i])) {
      return std::unexpected(usage_error("invalid UTF-8 was detected in one or more arguments"));
    }
  }

  Args args;
  CLI::App app{"Serves the Java Access Bridge over gRPC (jab.JabService).", std::string(kProgramName)};
  app.add_option("ADDRESS", args.address, "IP address to listen on")->capture_default_str();
  app.add_option("PORT", args.port, "TCP port to listen on")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    CommandLineExit exit;
    exit.status = 0;
    exit.standard_output = app.help();
    return std::unexpected(std::move(exit));
  } catch (const CLI::ParseError& error) {
    return std::unexpected(usage_error(error.what()));
  }
  return args;
}

}  // namespace corvane
