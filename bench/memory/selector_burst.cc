// selector_burst TARGET CLIENTS BYTES [METHOD]: CLIENTS threads each make one call of METHOD
// (default GetInfoFromAll) at once to TARGET, with a selector list of about BYTES bytes of
// alternatives that match nothing ("dialog[name='missing N'], ..."), and print each status code.
// The client of bench/memory/selector_burst_rss.sh.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "proto/jab.pb.h"
#include "tests/server/raw_client.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: selector_burst TARGET CLIENTS BYTES [METHOD]\n");
    return 2;
  }
  const std::string target = argv[1];
  const int clients = std::atoi(argv[2]);
  const std::size_t bytes = std::strtoull(argv[3], nullptr, 10);
  const std::string method = argc > 4 ? argv[4] : "GetInfoFromAll";
  std::string selector;
  for (std::size_t i = 0; selector.size() < bytes; ++i) {
    if (i > 0) selector += ", ";
    selector += "dialog[name='missing " + std::to_string(i) + "']";
  }
  jab::Locator locator;
  locator.set_selector(selector);
  locator.set_timeout_ms(0);
  const std::string request = locator.SerializeAsString();
  std::vector<std::thread> threads;
  std::vector<int> codes(static_cast<std::size_t>(clients));
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      corvane::testing_support::RawClient client(target);
      codes[static_cast<std::size_t>(i)] = static_cast<int>(client.call("/jab.JabService/" + method, request).code);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::map<int, int> counted;
  for (int code : codes) ++counted[code];
  for (const auto& [code, count] : counted) std::printf("status %d: %d calls\n", code, count);
  return 0;
}
