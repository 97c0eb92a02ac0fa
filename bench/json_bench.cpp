/*
 * Measures writing and parsing compact JSON on one generated array of 400 move operations. The
 * input is built before the timed loop, so its cost is not counted, and DoNotOptimize keeps the
 * compiler from dropping the unused results.
 */
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/json_write.h"

namespace {

nlohmann::json sample() {
  nlohmann::json ops = nlohmann::json::array();
  for (int i = 0; i < 400; ++i)
    ops.push_back({{"op", "move"}, {"item", "com.example.app" + std::to_string(i)},
                   {"to", {{"in", "page"}, {"page", i % 15}, {"index", i % 24}}}});
  return ops;
}

void BM_CompactWrite(benchmark::State& state) {
  const auto v = sample();
  for (auto _ : state) benchmark::DoNotOptimize(base::compact_json(v));
}
BENCHMARK(BM_CompactWrite);

void BM_ParseDocument(benchmark::State& state) {
  const auto text = base::compact_json(sample());
  for (auto _ : state) benchmark::DoNotOptimize(base::parse_json_document(text));
}
BENCHMARK(BM_ParseDocument);

}  // namespace
