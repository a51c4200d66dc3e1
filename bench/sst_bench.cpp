// The shared string table: adding strings, writing the SST and reading it back.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/sst.h"
#include "engine/xls_stream.h"

namespace {

using namespace korvane;

std::u16string CellText(int i) {
  std::u16string s = u"cell text ";
  std::string d = std::to_string(i);
  s.append(d.begin(), d.end());
  return s;
}

void Fill(TSST2& sst, int n) {
  for (int i = 0; i < n; ++i) sst.AddString(CellText(i));
}

// A plain record file in memory: a BIFF4 BOF, then SST and EXTSST.
Bytes Written(TSST2& sst) {
  Bytes out;
  TXLSStream s;
  s.SetTargetStream(&out);
  s.OpenWrite({}, xvExcel40);
  const Bytes bof = {0x09, 0x04, 6, 0, 0, 0, 0x10, 0, 0, 0};
  s.WriteRaw(bof);
  sst.WriteSST(s);
  s.Close();
  return out;
}

void BM_AddStrings(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TXFonts fonts;
    TSST2 sst(&fonts);
    Fill(sst, n);
    benchmark::DoNotOptimize(sst.CountItems());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AddStrings)->Arg(10000)->Arg(1300000)->Unit(benchmark::kMillisecond);

void BM_WriteSST(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TXFonts fonts;
  TSST2 sst(&fonts);
  Fill(sst, n);
  for (auto _ : state) benchmark::DoNotOptimize(Written(sst).size());
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WriteSST)->Arg(10000)->Arg(1300000)->Unit(benchmark::kMillisecond);

void BM_ReadSST(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TXFonts fonts;
  Bytes file;
  {
    TSST2 sst(&fonts);
    Fill(sst, n);
    file = Written(sst);
  }
  for (auto _ : state) {
    TSST2 sst(&fonts);
    ByteSpan span(file);
    TXLSStream s;
    s.SetSourceStream(&span);
    s.OpenRead({});
    TBiffRecordHeader h;
    s.ReadRecordHeader(h);
    Bytes skip(h.Length);
    s.ReadBytes(skip.data(), skip.size());
    s.ReadRecordHeader(h);
    sst.ReadSST(s, h.Length);
    benchmark::DoNotOptimize(sst.IndexCount());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadSST)->Arg(10000)->Arg(1300000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
