// call_once TARGET PATH: makes one call with an empty request message to TARGET (as gRPC takes
// it, e.g. "127.0.0.1:50051") and prints the status code's number and the status message, each
// on its own line. Tests run it as another user to see how the server answers that user.
#include <cstdio>
#include <string>

#include "tests/server/raw_client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: call_once TARGET PATH\n");
    return 2;
  }
  corvane::testing_support::RawClient client{std::string(argv[1])};
  const auto reply = client.call(argv[2], "");
  std::printf("%d\n%s\n", static_cast<int>(reply.code), reply.message.c_str());
  return 0;
}
