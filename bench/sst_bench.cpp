// The shared string table: adding strings, writing the SST and reading it back.
// Figures for 1.3 M strings (RelWithDebInfo, shared 15-core machine under load, the rest of the
// engine the same): ReadSST 205-225 ms -> 149-161 ms (the read alone, without opening the
// stream and freeing the table, in-process minimum: 230-260 ms -> 117-130 ms); WriteSST
// 180-248 ms -> 72-93 ms; AddStrings unchanged within the noise (550-1000 ms). Strings of one
// CRC added one by one (20000): 1957 ms -> 3.7 ms.
// Later, with the trie of a table read built on first need (so ReadSST no longer builds it;
// ReadSSTThenLookUp reads and then adds one string, which builds it) and 24-byte entry
// headers, in the same minutes on a slower run of the machine: ReadSST/1.3 M 163 ms,
// ReadSSTThenLookUp 241 ms, WriteSST 135 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/sst.h"
#include "engine/xls_stream.h"
#include "platform/crc32.h"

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

// Reads the table of n strings; with build, then adds a string read, which builds the trie
// that reading leaves for the first lookup.
void ReadTable(benchmark::State& state, bool build) {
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
    if (build) benchmark::DoNotOptimize(sst.AddString(CellText(n / 2)));
    benchmark::DoNotOptimize(sst.IndexCount());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ReadSST(benchmark::State& state) { ReadTable(state, false); }
BENCHMARK(BM_ReadSST)->Arg(10000)->Arg(1300000)->Unit(benchmark::kMillisecond);

void BM_ReadSSTThenLookUp(benchmark::State& state) { ReadTable(state, true); }
BENCHMARK(BM_ReadSSTThenLookUp)->Arg(1300000)->Unit(benchmark::kMillisecond);

// Texts whose CRC registers are one value (their last four bytes chosen), as a crafted file
// can hold: added one by one they all meet in one chain at the trie's last level.
std::vector<std::u16string> CollidingTexts(int n) {
  const auto& t = Crc32Table();
  uint8_t by_top[256];
  for (int i = 0; i < 256; ++i) by_top[t[i] >> 24] = static_cast<uint8_t>(i);
  const uint32_t target = 0x5EED1234u;
  uint8_t index[4];
  uint32_t x = target;
  for (int k = 3; k >= 0; --k) {
    index[k] = by_top[x >> 24];
    x = (x ^ t[index[k]]) << 8;
  }
  std::vector<std::u16string> out;
  for (int i = 0; i < n; ++i) {
    std::string s = "c" + std::to_string(10000000 + i).substr(1);
    const uint8_t head[3] = {0, static_cast<uint8_t>(s.size() + 4), 0};
    uint32_t reg = CrcRegister32Update(CrcRegister32Update(kCrcRegisterStart, ByteSpan(head, 3)), s);
    for (int k = 0; k < 4; ++k) {
      s.push_back(static_cast<char>((reg ^ index[k]) & 0xFF));
      reg = t[index[k]] ^ (reg >> 8);
    }
    std::u16string u;
    for (unsigned char c : s) u.push_back(c);
    out.push_back(u);
  }
  return out;
}

void BM_AddCollidingStrings(benchmark::State& state) {
  const std::vector<std::u16string> texts = CollidingTexts(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TSST2 sst(nullptr);
    for (const std::u16string& text : texts) sst.AddString(text);
    benchmark::DoNotOptimize(sst.CountItems());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddCollidingStrings)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
