// The differencer on worksheet-sized inputs.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "app/diff.h"

namespace {

using korvane::TDiff;

// 65,536 rows with about 1% of them changed, deleted or inserted.
void BM_DiffFewChanges(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<uint32_t> a(65536);
  for (uint32_t& v : a) v = rng();
  std::vector<uint32_t> b;
  b.reserve(a.size() + 1000);
  for (uint32_t v : a) {
    const uint32_t r = rng() % 300;
    if (r == 0) continue;                 // deleted
    if (r == 1) b.push_back(rng());       // inserted before
    b.push_back(r == 2 ? rng() : v);      // modified or kept
  }
  TDiff diff;
  for (auto _ : state) {
    diff.CompareSequences(a, b);
    benchmark::DoNotOptimize(diff.ChangeCount());
  }
  state.counters["changes"] = diff.ChangeCount() - diff.UnchangedCount();
}
BENCHMARK(BM_DiffFewChanges)->Unit(benchmark::kMillisecond);

// Two 10,000-row sequences with no row in common.
void BM_DiffAllDifferent(benchmark::State& state) {
  std::vector<uint32_t> a(10000), b(10000);
  for (uint32_t n = 0; n < 10000; ++n) {
    a[n] = n;
    b[n] = n + 1000000;
  }
  TDiff diff;
  for (auto _ : state) {
    diff.CompareSequences(a, b);
    benchmark::DoNotOptimize(diff.ChangeCount());
  }
}
BENCHMARK(BM_DiffAllDifferent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
