// Request decoding speed: the descriptor-driven decoder against protobuf's generated parser on the
// requests the service receives most (a Locator), on a large one, and on a nested DoActionRequest.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>

#include "proto/jab.pb.h"
#include "server/request_decoder.h"

namespace {

// Times two ways of turning the same serialized request into a protobuf message:
// corvane::decode_message over a byte span, and the message's own ParseFromString. Requests are
// built and serialized before the timed loop starts, so only decoding is measured. Each decoder
// benchmark has a protobuf twin fed by the same helper with the same arguments; change both
// together or their figures no longer compare.
std::string locator_bytes(std::size_t selector_length) {
  jab::Locator locator;
  locator.set_selector(std::string(selector_length, 'a'));
  locator.set_timeout_ms(1500);
  locator.set_refresh_before_fail(true);
  return locator.SerializeAsString();
}

std::string do_action_bytes() {
  jab::DoActionRequest request;
  request.mutable_locator()->set_selector("frame > push_button[name=\"OK\"]");
  request.mutable_locator()->set_timeout_ms(0);
  request.mutable_action()->set_name("click");
  return request.SerializeAsString();
}

template <class Message>
void decode_with_decoder(benchmark::State& state, const std::string& bytes) {
  // A view, not a copy: the BM_ functions pass a temporary string, which lives until this call
  // returns, so the span stays valid through the loop.
  const std::span view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  Message message;
  for (auto _ : state) {
    auto result = corvane::decode_message(view, message);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

template <class Message>
void decode_with_protobuf(benchmark::State& state, const std::string& bytes) {
  // One message serves all iterations. ParseFromString clears it before each parse, so memory kept
  // from an earlier parse can be reused.
  Message message;
  for (auto _ : state) {
    bool parsed = message.ParseFromString(bytes);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_DecoderLocator(benchmark::State& state) {
  decode_with_decoder<jab::Locator>(state, locator_bytes(static_cast<std::size_t>(state.range(0))));
}
void BM_ProtobufLocator(benchmark::State& state) {
  decode_with_protobuf<jab::Locator>(state, locator_bytes(static_cast<std::size_t>(state.range(0))));
}
void BM_DecoderDoAction(benchmark::State& state) {
  decode_with_decoder<jab::DoActionRequest>(state, do_action_bytes());
}
void BM_ProtobufDoAction(benchmark::State& state) {
  decode_with_protobuf<jab::DoActionRequest>(state, do_action_bytes());
}

// The argument is the selector's length; the message is slightly longer.
BENCHMARK(BM_DecoderLocator)->Arg(32)->Arg(4194000);
BENCHMARK(BM_ProtobufLocator)->Arg(32)->Arg(4194000);
BENCHMARK(BM_DecoderDoAction);
BENCHMARK(BM_ProtobufDoAction);

}  // namespace

BENCHMARK_MAIN();
