// The key decoder's cost per byte, as the caller's link feeds it: typed text, the keys of
// today's terminals, and a flood of sequences it does not know (what a door must read
// through before its pump runs again). Reports bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "key_decoder.h"

namespace {

std::string Repeat(const std::string &AUnit, size_t ABytes) {
  std::string Out;
  while (Out.size() < ABytes) Out += AUnit;
  return Out;
}

void Decode(benchmark::State &AState, const std::string &AInput) {
  TKeyDecoder Decoder;
  size_t Keys = 0;
  uint64_t Now = 0;
  for (auto _ : AState) {
    for (char C : AInput) {
      TDecodedKeys Out;
      KeyDecoderFeed(Decoder, static_cast<uint8_t>(C), Now, Out);
      Keys += Out.Count;
    }
    Now += 1000;
  }
  benchmark::DoNotOptimize(Keys);
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * AInput.size()));
}

void BM_KeysText(benchmark::State &AState) { Decode(AState, Repeat("the quick brown fox\r", 4096)); }
BENCHMARK(BM_KeysText);

void BM_KeysTerminals(benchmark::State &AState) {
  Decode(AState, Repeat("\x1b[A\x1b[K\x1b[V\x1bOt\x1b[1;5A\x1b[15;2~\x1bO5A\x1b[[E\x1b[OP\x1b[24~", 4096));
}
BENCHMARK(BM_KeysTerminals);

void BM_KeysUnknownFlood(benchmark::State &AState) { Decode(AState, Repeat("\x1b[25~\x1b[?1;2c", 4096)); }
BENCHMARK(BM_KeysUnknownFlood);

}  // namespace

BENCHMARK_MAIN();
